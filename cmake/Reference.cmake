# The API reference, built from the public headers' comments with doxygen into build/reference/html
# (target nimbrel_reference). With tests, library.reference builds it and fails on any warning.
find_program(NIMBREL_DOXYGEN doxygen)
set(NIMBREL_REFERENCE_DIR ${PROJECT_BINARY_DIR}/reference)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${NIMBREL_REFERENCE_DIR}/Doxyfile @ONLY)
if(NIMBREL_DOXYGEN)
    add_custom_target(nimbrel_reference COMMAND ${NIMBREL_DOXYGEN} ${NIMBREL_REFERENCE_DIR}/Doxyfile
                      WORKING_DIRECTORY ${NIMBREL_REFERENCE_DIR} COMMENT "API reference in ${NIMBREL_REFERENCE_DIR}/html"
                      VERBATIM)
endif()
if(BUILD_TESTING)
    if(NIMBREL_DOXYGEN)
        add_test(NAME library.reference COMMAND ${NIMBREL_DOXYGEN} ${NIMBREL_REFERENCE_DIR}/Doxyfile
                 WORKING_DIRECTORY ${NIMBREL_REFERENCE_DIR})
    else()
        add_test(NAME library.reference COMMAND ${CMAKE_COMMAND} -E echo
                 "doxygen is not installed (.ci/install-deps installs it)")
        set_tests_properties(library.reference PROPERTIES WILL_FAIL TRUE)
    endif()
    set_tests_properties(library.reference PROPERTIES LABELS library TIMEOUT 120)
endif()
