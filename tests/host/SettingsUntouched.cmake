# The host tests start with XDG_CONFIG_HOME set to a stand-in folder's
# .config: whatever a test wrote to the user's own settings would land there. MODE=prepare empties the stand-in before the tests,
# MODE=check fails when anything was written there. (Each test keeps its
# settings in a private XDG_CONFIG_HOME of its own.)
if(MODE STREQUAL "prepare")
  file(REMOVE_RECURSE "${HOME}")
  file(MAKE_DIRECTORY "${HOME}")
elseif(MODE STREQUAL "check")
  file(GLOB_RECURSE written LIST_DIRECTORIES false "${HOME}/.config/*")
  if(written)
    list(JOIN written "\n  " shown)
    message(FATAL_ERROR "the host tests wrote to the user's settings folder:\n  ${shown}")
  endif()
  message(STATUS "the user's settings folder stayed untouched")
else()
  message(FATAL_ERROR "MODE must be prepare or check")
endif()
