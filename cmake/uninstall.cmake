# Removes what `cmake --install` put in place, as its manifest lists it,
# under $DESTDIR as the install was; then the folders of ours it leaves
# empty. Run as: cmake -DMANIFEST=<build>/install_manifest.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (install from this build first).")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(path IN LISTS installed)
  set(f "$ENV{DESTDIR}${path}")
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
  endif()
  get_filename_component(dir "${f}" DIRECTORY)
  # Only the folders that are ours alone: share/doc/qem_rota and below.
  while(dir MATCHES "/doc/qem_rota(/|$)")
    file(GLOB left "${dir}/*")
    if(left)
      break()
    endif()
    file(REMOVE_RECURSE "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
