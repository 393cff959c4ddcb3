# Helpers for the layer targets. Each layer is a static library with an
# explicit source list; what a layer links is what its files use, so a call
# from a lower layer into a higher one fails at link time (see
# zt_add_layer_link_check), not in a review.

# zt_add_layer(<target> <file>...): a static library of the files given as
# paths below the source folder. The files are recorded for
# zt_check_every_source_listed.
function(zt_add_layer target)
  set(sources)
  foreach(file ${ARGN})
    list(APPEND sources ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  add_library(${target} STATIC ${sources})
  zt_mark_sources_listed(${sources})
endfunction()

# zt_mark_sources_listed(<absolute path>...): files built by a target that is
# not a layer (a program's main.cpp).
function(zt_mark_sources_listed)
  set_property(GLOBAL APPEND PROPERTY ZT_LISTED_SOURCES ${ARGN})
endfunction()

# Fails the configuration when a product .cpp is in no target's list, so
# that a new file is never silently left out of the build.
function(zt_check_every_source_listed)
  file(GLOB_RECURSE unlisted CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/lib/ZtLib/*.cpp
    ${CMAKE_SOURCE_DIR}/ext/crypt/*.cpp
    ${CMAKE_SOURCE_DIR}/src/*.cpp
    ${CMAKE_SOURCE_DIR}/tools/*.cpp)
  get_property(listed GLOBAL PROPERTY ZT_LISTED_SOURCES)
  if(listed)
    list(REMOVE_ITEM unlisted ${listed})
  endif()
  if(unlisted)
    list(JOIN unlisted "\n  " text)
    message(FATAL_ERROR "These sources are in no target's source list; add each to its layer's "
      "list (CMakeLists.txt, tools/SyncServer/CMakeLists.txt or tools/SyncAdmin/CMakeLists.txt):\n  ${text}")
  endif()
endfunction()

# zt_add_layer_link_check(<layer>): a program that links every object of the
# layer, and the layers it declares only as needed. A static library leaves
# undefined symbols for its user to find; here a call into a layer the
# target does not link is an undefined reference at once.
function(zt_add_layer_link_check layer)
  set(main ${CMAKE_BINARY_DIR}/layer_link_check_main.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "// Generated: the program that links a whole layer.\nint main() { return 0; }\n")
  endif()
  add_executable(${layer}_link_check ${main})
  target_link_libraries(${layer}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
endfunction()

# The layers, lowest first, and the layers each may link: the same order as
# kAllowed in tests/IncludeDirection_test.cpp. A layer linking one outside
# its list fails the configuration.
set(ZT_LAYERS ZtPlatform ZtCore ZtModel ZtHtml ZtSqlite ZtNet ZtSyncServerLib ZtSyncAdminLib)
set(ZT_LAYER_MAY_LINK_ZtPlatform "")
set(ZT_LAYER_MAY_LINK_ZtCore ZtPlatform)
set(ZT_LAYER_MAY_LINK_ZtModel ZtPlatform ZtCore)
set(ZT_LAYER_MAY_LINK_ZtHtml ZtPlatform ZtCore ZtModel)
set(ZT_LAYER_MAY_LINK_ZtSqlite ZtPlatform ZtCore ZtModel)
set(ZT_LAYER_MAY_LINK_ZtNet ZtPlatform ZtCore ZtModel)
set(ZT_LAYER_MAY_LINK_ZtSyncServerLib ZtPlatform ZtCore ZtModel ZtHtml ZtSqlite ZtNet)
set(ZT_LAYER_MAY_LINK_ZtSyncAdminLib ZtPlatform ZtCore ZtModel ZtNet)

function(zt_check_layer_links)
  foreach(layer ${ZT_LAYERS})
    get_target_property(links ${layer} LINK_LIBRARIES)
    foreach(link ${links})
      if(link IN_LIST ZT_LAYERS AND NOT link IN_LIST ZT_LAYER_MAY_LINK_${layer})
        message(FATAL_ERROR "${layer} links ${link}: a layer may link only those below it "
          "(ZT_LAYER_MAY_LINK_${layer} in cmake/ZtLayers.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()
