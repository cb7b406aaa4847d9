# velkaro_write_if_changed(<path> <content>): writes the file only when its content changed,
# so that the sources that include a generated file are not rebuilt. Used by the configure
# step and by the generators run with `cmake -P`.
include_guard(GLOBAL)
function(velkaro_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" _old)
    if(_old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
