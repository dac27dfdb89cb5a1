# Warnings for the project's own targets only; never for GoogleTest or other code.
function(kalvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wpedantic)
  if(KALVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
