# cmake -DTOP=SOURCE_FOLDER -P cfitsio_confined.cmake
#
# Fails when a source outside env/ includes a CFITSIO header: only the
# environment layer speaks to CFITSIO (its own tests too); bench/ may, to
# time a plain CFITSIO read against the layer.  Linking alone cannot
# enforce it, since a static tembrix_env brings libcfitsio onto every
# program's link line.
if(NOT TOP)
  message(FATAL_ERROR "usage: cmake -DTOP=SOURCE_FOLDER -P cfitsio_confined.cmake")
endif()
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${TOP}
     ${TOP}/*.c ${TOP}/*.cc ${TOP}/*.cpp ${TOP}/*.h ${TOP}/*.hpp)
set(offenders "")
foreach(source ${sources})
  if(source MATCHES "^(env|bench|build[^/]*|\\.git)/")
    continue()
  endif()
  file(STRINGS ${TOP}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](fitsio|fitsio2|longnam)\\.h[>\"]")
  if(includes)
    list(APPEND offenders ${source})
  endif()
endforeach()
if(offenders)
  string(REPLACE ";" "\n  " shown "${offenders}")
  message(FATAL_ERROR "CFITSIO used outside env/ (go through env/tembrix.h or env/inspect.h):\n  ${shown}")
endif()
