# cmake -P script of the consumer test. Every step's output goes to the test's log; the first failure ends it.
# The library alone is built twice, static and shared, and each is installed with cmake --install
# --prefix into a fresh folder (the static install is then moved). A project outside the tree then
# builds against each install, with find_package and with pkg-config (--static for the static
# library), and the samples link against the shared one.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR CONSUMER_DIR WORK_DIR GENERATOR CXX_COMPILER PKG_CONFIG READELF NM SOVERSION)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

function(fail what)
    message(FATAL_ERROR "consumer test: ${what}")
endfunction()

function(run what)
    message(STATUS "consumer test: ${what}")
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        fail("${what} failed (${result})")
    endif()
endfunction()

# output(VAR COMMAND...): the command's standard output; fails the test when the command fails.
function(output var)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        fail("${ARGN} failed (${result})")
    endif()
    set(${var} "${out}" PARENT_SCOPE)
endfunction()

# expect_needed(PROGRAM YES|NO): whether PROGRAM loads libnimbrel.so.${SOVERSION} when it starts.
function(expect_needed program wanted)
    output(dynamic ${READELF} -d ${program})
    string(FIND "${dynamic}" "[libnimbrel.so.${SOVERSION}]" at)
    if(wanted AND at EQUAL -1)
        fail("${program} does not load libnimbrel.so.${SOVERSION}:\n${dynamic}")
    elseif(NOT wanted AND NOT at EQUAL -1)
        fail("${program} loads libnimbrel.so.${SOVERSION}, but it was linked against the static library")
    endif()
endfunction()

set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(MAKE_PROGRAM)
    list(APPEND common -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(BUILD_TYPE)
    list(APPEND common -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
set(strict -std=c++20 -Wall -Wextra -Wpedantic -Werror)
file(REMOVE_RECURSE ${WORK_DIR})

foreach(kind static shared)
    set(dir ${WORK_DIR}/${kind})
    set(prefix ${dir}/prefix)
    if(kind STREQUAL "shared")
        set(shared ON)
    else()
        set(shared OFF)
    endif()

    # The library alone must not even look for what the tests, the demo or the benchmarks need. The
    # prefix is given to cmake --install only, as a packager does.
    run("${kind}: configuring the library alone" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir}/library ${common}
        -DBUILD_SHARED_LIBS=${shared} -DNIMBREL_BUILD_APP=OFF -DBUILD_TESTING=OFF -DNIMBREL_SANITIZE=OFF
        -DNIMBREL_BUILD_BENCH=OFF -DNIMBREL_BUILD_FUZZ=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_pugixml=ON)
    run("${kind}: building the library" ${CMAKE_COMMAND} --build ${dir}/library)
    if(shared)
        run("${kind}: installing with --prefix ${prefix}" ${CMAKE_COMMAND} --install ${dir}/library --prefix ${prefix})
    else()
        # This install is moved after it is made: the package files must name where they are, not where
        # they were installed.
        run("${kind}: installing with --prefix ${dir}/staging" ${CMAKE_COMMAND} --install ${dir}/library --prefix
            ${dir}/staging)
        message(STATUS "consumer test: ${kind}: moving the install to ${prefix}")
        file(RENAME ${dir}/staging ${prefix})
    endif()

    set(installed include/nimbrel/Tarn.h include/nimbrel/Limits.h lib*/cmake/Nimbrel/NimbrelConfig.cmake
                  lib*/cmake/Nimbrel/NimbrelConfigVersion.cmake lib*/pkgconfig/nimbrel.pc)
    if(shared)
        list(APPEND installed lib*/libnimbrel.so lib*/libnimbrel.so.${SOVERSION})
        set(absent lib*/libnimbrel.a)
    else()
        list(APPEND installed lib*/libnimbrel.a)
        set(absent lib*/libnimbrel.so*)
    endif()
    foreach(pattern ${installed})
        file(GLOB_RECURSE found ${prefix}/${pattern})
        if(NOT found)
            fail("the ${kind} install has no ${pattern}")
        endif()
    endforeach()
    file(GLOB_RECURSE found ${prefix}/${absent})
    if(found)
        fail("the ${kind} install has ${found}")
    endif()
    file(GLOB_RECURSE headers ${prefix}/include/*)
    foreach(header ${headers})
        file(STRINGS ${header} engine_includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](libxml|libxslt)")
        if(engine_includes)
            fail("the installed ${header} includes the engine: ${engine_includes}")
        endif()
    endforeach()

    if(shared)
        file(GLOB_RECURSE library ${prefix}/lib*/libnimbrel.so.${SOVERSION})
        output(dynamic ${READELF} -d ${library})
        if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libnimbrel\\.so\\.${SOVERSION}\\]")
            fail("libnimbrel.so.${SOVERSION} has not the SONAME libnimbrel.so.${SOVERSION}:\n${dynamic}")
        endif()
        # Only the public classes and functions are exported, with what the standard library's
        # templates instantiate for them; nothing of the engine.
        output(symbols ${NM} -D --defined-only -C ${library})
        string(REPLACE "\n" ";" symbols "${symbols}")
        set(exported 0)
        foreach(line ${symbols})
            string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
            string(REGEX REPLACE "^(vtable|typeinfo|typeinfo name|guard variable|VTT) for " "" name "${name}")
            string(REGEX REPLACE "\\(.*" "" name "${name}") # the parameters may name engine types
            if(name MATCHES "^Nimbrel::Engine::" OR NOT name MATCHES "^(Nimbrel::|std::|__gnu_cxx::)")
                fail("libnimbrel.so.${SOVERSION} exports ${line}")
            endif()
            if(name MATCHES "^Nimbrel::")
                math(EXPR exported "${exported} + 1")
            endif()
        endforeach()
        message(STATUS "consumer test: libnimbrel.so.${SOVERSION} exports ${exported} symbols of Nimbrel, none of its engine")
    endif()

    run("${kind}: configuring the consumer with find_package(Nimbrel)" ${CMAKE_COMMAND} -S ${CONSUMER_DIR}
        -B ${dir}/consumer ${common} -DCMAKE_PREFIX_PATH=${prefix})
    run("${kind}: building the consumer" ${CMAKE_COMMAND} --build ${dir}/consumer)
    expect_needed(${dir}/consumer/nimbrel_consumer ${shared})
    run("${kind}: running the consumer" ${dir}/consumer/nimbrel_consumer ${dir}/find_package.xml)

    # pkg-config as a user would call it, found through the install's own folder; a static library
    # needs --static for the libraries it links.
    file(GLOB_RECURSE pc_file ${prefix}/lib*/pkgconfig/nimbrel.pc)
    get_filename_component(pc_dir ${pc_file} DIRECTORY)
    set(ENV{PKG_CONFIG_PATH} ${pc_dir})
    set(query --cflags --libs)
    if(NOT shared)
        list(APPEND query --static)
    endif()
    output(flags ${PKG_CONFIG} ${query} nimbrel)
    list(JOIN query " " query)
    message(STATUS "consumer test: pkg-config ${query} nimbrel: ${flags}")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(NOT "-lnimbrel" IN_LIST flags)
        fail("pkg-config ${query} nimbrel does not name the library: ${flags}")
    endif()
    output(libdir ${PKG_CONFIG} --variable=libdir nimbrel)
    set(program ${dir}/pkg_config_consumer)
    run("${kind}: building the consumer with pkg-config's flags" ${CXX_COMPILER} ${strict} ${CONSUMER_DIR}/main.cpp
        -o ${program} ${flags})
    expect_needed(${program} ${shared})
    run("${kind}: running the pkg-config consumer" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${program}
        ${dir}/pkg_config.xml)

    if(shared)
        file(GLOB samples ${SOURCE_DIR}/samples/*.cpp)
        # The registry's code texts are extracted from the routines' sources, as the build does.
        file(GLOB routines ${SOURCE_DIR}/samples/Samples?*.cpp)
        list(JOIN routines "|" routines)
        run("shared: extracting the samples' code texts" ${CMAKE_COMMAND} -DSOURCES=${routines}
            -DOUTPUT=${dir}/SampleCode.inc -P ${SOURCE_DIR}/cmake/ExtractSampleCode.cmake)
        set(program ${dir}/link_samples)
        run("shared: linking the samples" ${CXX_COMPILER} ${strict} -I${SOURCE_DIR}/samples -I${dir} ${samples}
            ${CONSUMER_DIR}/../link_samples.cpp -o ${program} ${flags})
        expect_needed(${program} ON)
        run("shared: starting the linked samples" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} LD_BIND_NOW=1
            ${program})
    endif()
endforeach()
