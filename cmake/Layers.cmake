# The program's layers: static libraries made of folders of src/, declared bottom up. A file sees the headers of
# its own folder, of the folders listed before it in the same layer and of every layer its layer links. Any other
# include fails the build (cmake/CheckLayers.cmake), so a wrong include cannot quietly add a cycle.

# mirelune_layer(<name> [FOLDERS <folder>...] [EXCLUDE <file>...] [LAYERS <layer>...] [QT <module>...] [ALLOW_EMPTY])
#   FOLDERS  folders of src/, bottom up; sources are picked up by folder so features add files without editing this.
#            Without folders the layer is an INTERFACE library that only groups the layers it links.
#   ALLOW_EMPTY  the folders may hold no sources yet: a layer prepared for a library to come. Until a source file
#            arrives it is an INTERFACE library of the layers it links; the first one makes it a static library (the
#            folders are globbed at every build), and the layer check applies to its files all along. Without this
#            mark a folder without sources is a mistake (a misspelt name) and fails the configuration.
#   EXCLUDE  files of those folders built elsewhere (checked all the same)
#   LAYERS   layers declared before this one, linked PUBLIC
#   QT       Qt modules this layer adds, linked PUBLIC
function(mirelune_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_EMPTY" "" "FOLDERS;EXCLUDE;LAYERS;QT")
  set(visible)
  set(qt ${arg_QT})
  foreach(lower IN LISTS arg_LAYERS)
    get_property(declared GLOBAL PROPERTY MIRELUNE_LAYER_VISIBLE_${lower} SET)
    if(NOT declared)
      message(FATAL_ERROR "layer ${name} links ${lower}, which is not a layer declared before it")
    endif()
    get_property(lower_visible GLOBAL PROPERTY MIRELUNE_LAYER_VISIBLE_${lower})
    get_property(lower_qt GLOBAL PROPERTY MIRELUNE_LAYER_QT_${lower})
    list(APPEND visible ${lower_visible})
    list(APPEND qt ${lower_qt})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  list(REMOVE_DUPLICATES qt)
  list(TRANSFORM arg_QT PREPEND Qt6:: OUTPUT_VARIABLE qt_targets)

  set(sources)
  foreach(folder IN LISTS arg_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    if(NOT found AND NOT arg_ALLOW_EMPTY)
      message(FATAL_ERROR "layer ${name}: folder src/${folder} holds no sources")
    endif()
    list(APPEND sources ${found})
    list(APPEND visible ${folder})
    set_property(GLOBAL APPEND PROPERTY MIRELUNE_LAYER_FOLDERS ${folder})
    set_property(GLOBAL PROPERTY MIRELUNE_LAYER_FOLDER_TARGET_${folder} ${name})
    set_property(GLOBAL PROPERTY MIRELUNE_LAYER_FOLDER_VISIBLE_${folder} ${visible})
    set_property(GLOBAL PROPERTY MIRELUNE_LAYER_FOLDER_QT_${folder} ${qt})
  endforeach()

  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(NOT compiled)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${arg_LAYERS} ${qt_targets})
  else()
    list(TRANSFORM arg_EXCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(REMOVE_ITEM sources ${arg_EXCLUDE})
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${arg_LAYERS} ${qt_targets})
    # Nothing generated crosses the layers, so moc of one layer need not wait for the layers below to link.
    set_target_properties(${name} PROPERTIES AUTOGEN_ORIGIN_DEPENDS OFF)
    set_property(GLOBAL APPEND PROPERTY MIRELUNE_LAYER_LIBRARIES ${name})
  endif()
  set_property(GLOBAL PROPERTY MIRELUNE_LAYER_VISIBLE_${name} ${visible})
  set_property(GLOBAL PROPERTY MIRELUNE_LAYER_QT_${name} ${qt})
endfunction()

# mirelune_layer_check([ALLOW <file>:<folder>...])
# Adds the check of every file under the current source folder against the layers declared so far; every layer
# library waits for it. It runs again only when a source, the layers or the checker change. ALLOW lists includes
# that may cross the layers for now, each as the including file and the folder it reaches.
function(mirelune_layer_check)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "ALLOW")
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(relative ${all_sources})
  list(TRANSFORM relative REPLACE "^${CMAKE_CURRENT_SOURCE_DIR}/" "")

  get_property(folders GLOBAL PROPERTY MIRELUNE_LAYER_FOLDERS)
  # Longest first: a nested folder (quillet/models) is matched before a folder holding it.
  list(SORT folders COMPARE STRING ORDER DESCENDING)
  set(rules "set(layer_source_dir [==[${CMAKE_CURRENT_SOURCE_DIR}]==])\n")
  string(APPEND rules "set(layer_folders [==[${folders}]==])\n")
  string(APPEND rules "set(layer_sources [==[${relative}]==])\n")
  string(APPEND rules "set(layer_allowances [==[${arg_ALLOW}]==])\n")
  foreach(folder IN LISTS folders)
    get_property(target GLOBAL PROPERTY MIRELUNE_LAYER_FOLDER_TARGET_${folder})
    get_property(visible GLOBAL PROPERTY MIRELUNE_LAYER_FOLDER_VISIBLE_${folder})
    get_property(qt GLOBAL PROPERTY MIRELUNE_LAYER_FOLDER_QT_${folder})
    string(APPEND rules "set(layer_target_${folder} ${target})\n")
    string(APPEND rules "set(layer_visible_${folder} [==[${visible}]==])\n")
    string(APPEND rules "set(layer_qt_${folder} [==[${qt}]==])\n")
  endforeach()
  # Rewritten only when it changes, so a re-configure alone does not re-run the check.
  set(rules_file ${CMAKE_CURRENT_BINARY_DIR}/layers/rules.cmake)
  file(WRITE ${rules_file}.new "${rules}")
  file(COPY_FILE ${rules_file}.new ${rules_file} ONLY_IF_DIFFERENT)

  set(checker ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layers/checked.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${rules_file} -P ${checker}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${all_sources} ${rules_file} ${checker}
    COMMENT "Checking includes against the layers"
    VERBATIM)
  add_custom_target(mirelune_layers DEPENDS ${stamp})
  get_property(libraries GLOBAL PROPERTY MIRELUNE_LAYER_LIBRARIES)
  foreach(library IN LISTS libraries)
    add_dependencies(${library} mirelune_layers)
  endforeach()
endfunction()
