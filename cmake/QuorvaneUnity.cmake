# Unity batches written by the project rather than by CMake's UNITY_BUILD.
#
# CMake's own batches include each source by its absolute path, so their text, and with it
# every compiler-cache key, differs from one clone's folder to the next: a fresh clone
# compiled every batch again on a warm cache. These batches include each source by its path
# below the source folder, found through -iquote, which the compiler cache rewrites to a
# relative path (CCACHE_BASEDIR), so two clones in any two folders make the same units.
#
# The batches are formed folder by folder, each folder's sources in the order of their names,
# and cut where a source's name hashes to a cut (one in batch_size on average; at most twice
# batch_size sources in one batch) or where a folder ends, but never before a batch holds half
# of batch_size: a small folder, or the tail of one, joins the next folder's batch, since
# each batch pays the parse of the shared headers again. Adding or removing a source changes
# only the batch it falls in (and at most the one after it), where CMake's batches, cut by
# position, shifted every batch after it. A batch is named after the folder and the name of
# its first source, so its name stays with it. Left out: those
# marked SKIP_UNITY_BUILD_INCLUSION, those with compile settings of their own, and those
# outside the source folder (generated ones).
function(quorvane_unity_batches target batch_size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  set(keys "")
  set(batched "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cxx|cc)$")
      continue()
    endif()
    if(IS_ABSOLUTE "${source}")
      set(path "${source}")
    else()
      set(path "${target_dir}/${source}")
    endif()
    cmake_path(NORMAL_PATH path)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_tree)
    if(NOT in_tree)
      continue()
    endif()
    get_source_file_property(skip "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(own_options "${path}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(own_definitions "${path}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(own_flags "${path}" TARGET_DIRECTORY ${target} COMPILE_FLAGS)
    get_source_file_property(own_includes "${path}" TARGET_DIRECTORY ${target} INCLUDE_DIRECTORIES)
    if(skip OR own_options OR own_definitions OR own_flags OR own_includes)
      continue()
    endif()
    file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${path}")
    get_filename_component(folder "${relative}" DIRECTORY)
    get_filename_component(name "${relative}" NAME)
    # "//" sorts below every letter of a name, so a folder's sources stay together.
    list(APPEND keys "${folder}//${name}")
    list(APPEND batched "${path}")
  endforeach()
  if(NOT batched)
    return()
  endif()
  list(SORT keys)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(unity_files "")
  set(batch "")
  set(last_folder "")
  set(batch_file "")
  set(count 0)
  math(EXPR most "2 * ${batch_size}")
  # An optional third argument sets the smallest batch (half of batch_size unless told).
  if(ARGC GREATER 2)
    set(least ${ARGV2})
  else()
    math(EXPR least "(${batch_size} + 1) / 2")
  endif()
  foreach(key IN LISTS keys)
    string(FIND "${key}" "//" cut)
    string(SUBSTRING "${key}" 0 ${cut} folder)
    math(EXPR name_at "${cut} + 2")
    string(SUBSTRING "${key}" ${name_at} -1 name)
    if(folder STREQUAL "")
      set(relative "${name}")
    else()
      set(relative "${folder}/${name}")
    endif()
    string(MD5 hash "${relative}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR at_cut "0x${hash} % ${batch_size}")
    if(NOT batch STREQUAL "" AND
       (count EQUAL most OR (count GREATER_EQUAL least AND (NOT folder STREQUAL last_folder OR at_cut EQUAL 0))))
      file(CONFIGURE OUTPUT ${batch_file} CONTENT "${batch}" @ONLY)
      list(APPEND unity_files ${batch_file})
      set(batch "")
    endif()
    if(batch STREQUAL "")
      string(REGEX REPLACE "[^A-Za-z0-9_]" "_" stem "${folder}/${name}")
      set(batch_file ${out_dir}/${stem}.cxx)
      set(count 0)
    endif()
    string(APPEND batch "#include \"${relative}\"\n")
    set(last_folder "${folder}")
    math(EXPR count "${count} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${batch_file} CONTENT "${batch}" @ONLY)
  list(APPEND unity_files ${batch_file})
  # Batches of an earlier cut would otherwise lie about in the folder.
  file(GLOB earlier ${out_dir}/*.cxx)
  foreach(old IN LISTS earlier)
    if(NOT old IN_LIST unity_files)
      file(REMOVE ${old})
    endif()
  endforeach()
  # Still sources of the target, so that AUTOMOC scans them, but compiled only in a batch.
  set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${unity_files})
  # One argument, so that a source folder whose path holds a blank stays one path.
  target_compile_options(${target} PRIVATE "-iquote${CMAKE_SOURCE_DIR}")
endfunction()
