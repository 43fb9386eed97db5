# The codec core's sources, shared by the DLL and the native builds.
set(IMVARA_CORE_DIR ${CMAKE_CURRENT_LIST_DIR}/src/core)
set(IMVARA_CORE_SOURCES
  ${IMVARA_CORE_DIR}/image.cpp
  ${IMVARA_CORE_DIR}/dib.cpp
  ${IMVARA_CORE_DIR}/formats.cpp
  ${IMVARA_CORE_DIR}/parallel.cpp
  ${IMVARA_CORE_DIR}/bmp.cpp
  ${IMVARA_CORE_DIR}/file_system.cpp
  ${IMVARA_CORE_DIR}/writer.cpp
  ${IMVARA_CORE_DIR}/row_feed.cpp
  ${IMVARA_CORE_DIR}/png.cpp
  ${IMVARA_CORE_DIR}/jpeg.cpp
  ${IMVARA_CORE_DIR}/tiff_encode.cpp
  ${IMVARA_CORE_DIR}/tiff_file.cpp
  ${IMVARA_CORE_DIR}/group4.cpp
  ${IMVARA_CORE_DIR}/deflate_runs.cpp
  ${IMVARA_CORE_DIR}/pdf_image.cpp
  ${IMVARA_CORE_DIR}/pdf_syntax.cpp
  ${IMVARA_CORE_DIR}/pdf_read.cpp
  ${IMVARA_CORE_DIR}/pdf_write.cpp
  ${IMVARA_CORE_DIR}/compressed_page.cpp)

# Links the codec libraries: the static cross-built ones (setup/build-codecs.sh,
# found through PAGORIN_CROSS_PREFIX; libtiff with libdeflate) with Debian's static mingw zlib for the
# DLL, so that it needs no DLL beside it; Debian's -dev packages natively. The core calls
# libdeflate itself (TIFF Deflate strips).
function(imvara_link_codecs target)
  if(WIN32)
    foreach(lib tiff deflate jpeg png16 z)
      find_library(IMVARA_LIB_${lib} NAMES lib${lib}.a REQUIRED)
      list(APPEND codec_libs ${IMVARA_LIB_${lib}})
    endforeach()
    find_path(IMVARA_TIFF_INCLUDE tiffio.h REQUIRED)
    find_path(IMVARA_JPEG_INCLUDE jpeglib.h REQUIRED)
    find_path(IMVARA_PNG_INCLUDE png.h REQUIRED)
    find_path(IMVARA_ZLIB_INCLUDE zlib.h REQUIRED)
    target_include_directories(${target} SYSTEM PUBLIC ${IMVARA_TIFF_INCLUDE} ${IMVARA_JPEG_INCLUDE}
                               ${IMVARA_PNG_INCLUDE} ${IMVARA_ZLIB_INCLUDE})
    target_link_libraries(${target} PUBLIC ${codec_libs})
  else()
    find_package(TIFF REQUIRED)
    find_package(JPEG REQUIRED)
    find_package(PNG REQUIRED)
    find_package(ZLIB REQUIRED)
    find_library(IMVARA_LIB_deflate NAMES deflate REQUIRED)
    find_path(IMVARA_DEFLATE_INCLUDE libdeflate.h REQUIRED)
    target_include_directories(${target} SYSTEM PUBLIC ${IMVARA_DEFLATE_INCLUDE})
    target_link_libraries(${target} PUBLIC TIFF::TIFF JPEG::JPEG PNG::PNG ZLIB::ZLIB
                          ${IMVARA_LIB_deflate})
  endif()
endfunction()
