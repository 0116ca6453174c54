# One warning policy for every target of the project.
function(veloran_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
