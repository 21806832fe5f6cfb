# cmake -P script of the consumer test. Every step's output goes to the test's log; the first failure ends it.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR CONSUMER_DIR WORK_DIR GENERATOR CXX_COMPILER PKG_CONFIG)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

function(run what)
    message(STATUS "consumer test: ${what}")
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "consumer test: ${what} failed (${result})")
    endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(MAKE_PROGRAM)
    list(APPEND common -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(BUILD_TYPE)
    list(APPEND common -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
file(REMOVE_RECURSE ${WORK_DIR})

# The library alone must not even look for what the tests, the demo or the benchmarks need.
run("configuring the library alone" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/library ${common}
    -DCMAKE_INSTALL_PREFIX=${prefix} -DNIMBREL_BUILD_APP=OFF -DBUILD_TESTING=OFF -DNIMBREL_SANITIZE=OFF
    -DNIMBREL_BUILD_BENCH=OFF -DNIMBREL_BUILD_FUZZ=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_pugixml=ON)
run("building the library" ${CMAKE_COMMAND} --build ${WORK_DIR}/library)
run("installing into ${prefix}" ${CMAKE_COMMAND} --install ${WORK_DIR}/library)

foreach(pattern include/nimbrel/Tarn.h lib*/libnimbrel.a lib*/cmake/Nimbrel/NimbrelConfig.cmake
                lib*/cmake/Nimbrel/NimbrelConfigVersion.cmake lib*/pkgconfig/nimbrel.pc)
    file(GLOB_RECURSE found ${prefix}/${pattern})
    if(NOT found)
        message(FATAL_ERROR "consumer test: the install has no ${pattern}")
    endif()
endforeach()
file(GLOB_RECURSE headers ${prefix}/include/*)
foreach(header ${headers})
    file(STRINGS ${header} engine_includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](libxml|libxslt)")
    if(engine_includes)
        message(FATAL_ERROR "consumer test: the installed ${header} includes the engine: ${engine_includes}")
    endif()
endforeach()

run("configuring the consumer with find_package(Nimbrel)" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer
    ${common} -DCMAKE_PREFIX_PATH=${prefix})
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("running the consumer" ${WORK_DIR}/consumer/nimbrel_consumer ${WORK_DIR}/find_package.xml)

# pkg-config as a user would call it: no --static, so the flags must be enough for the static library.
file(GLOB_RECURSE pc_file ${prefix}/lib*/pkgconfig/nimbrel.pc)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
foreach(query cflags libs)
    execute_process(COMMAND ${PKG_CONFIG} --${query} nimbrel RESULT_VARIABLE result OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "consumer test: pkg-config --${query} nimbrel failed (${result})")
    endif()
    message(STATUS "consumer test: pkg-config --${query} nimbrel: ${flags}")
    separate_arguments(${query} UNIX_COMMAND "${flags}")
endforeach()
if(NOT "-lnimbrel" IN_LIST libs)
    message(FATAL_ERROR "consumer test: pkg-config --libs nimbrel does not name the library: ${libs}")
endif()
run("building the consumer with pkg-config's flags" ${CXX_COMPILER} -std=c++20 -Wall -Wextra -Wpedantic -Werror
    ${cflags} ${CONSUMER_DIR}/main.cpp -o ${WORK_DIR}/pkg_config_consumer ${libs})
run("running the pkg-config consumer" ${WORK_DIR}/pkg_config_consumer ${WORK_DIR}/pkg_config.xml)
