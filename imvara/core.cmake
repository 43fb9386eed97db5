# The codec core's sources, shared by the DLL and the native builds.
set(IMVARA_CORE_DIR ${CMAKE_CURRENT_LIST_DIR}/src/core)
set(IMVARA_CORE_SOURCES
  ${IMVARA_CORE_DIR}/image.cpp
  ${IMVARA_CORE_DIR}/dib.cpp
  ${IMVARA_CORE_DIR}/formats.cpp
  ${IMVARA_CORE_DIR}/bmp.cpp
  ${IMVARA_CORE_DIR}/writer.cpp
  ${IMVARA_CORE_DIR}/pending_formats.cpp)
