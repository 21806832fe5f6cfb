# Warnings are errors in the project's own code; nimbrel_warnings() applies them to one target.
function(nimbrel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wcast-align -Wunused -Woverloaded-virtual -Werror)
    # GCC 12 at -O3 (Release) reports overlapping copies inside libstdc++'s string concatenation that
    # cannot happen (-Wrestrict), which would fail the build.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()
