# Warnings are errors in the project's own code; nimbrel_warnings() applies them to one target.
function(nimbrel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wcast-align -Wunused -Woverloaded-virtual -Werror)
endfunction()
