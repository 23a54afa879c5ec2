# Apache Arrow and its Parquet reader, used only by the Parquet preview
# (src/ui/preview/parquet.cpp). Arrow's headers are heavy, so they are visible
# to that one translation unit only; the libraries are linked into tamsel_core.
#
# Where Arrow comes from, in this order:
#   1. an installed Arrow C++ (find_package: system, vcpkg, Homebrew, conda);
#   2. the pyarrow wheel in the build tree's Python environment (TAMSEL_VENV),
#      which carries libarrow/libparquet and their headers. Programs in the
#      build tree get an RPATH to the wheel's directory; installed ones ship
#      the two libraries in a private directory (TAMSEL_PRIVATE_LIBRARIES).

set(TAMSEL_PARQUET_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/ui/preview/parquet.cpp)

find_package(Arrow CONFIG QUIET)
find_package(Parquet CONFIG QUIET)

if(Arrow_FOUND AND Parquet_FOUND)
  if(TARGET Parquet::parquet_shared)
    set(_tamsel_parquet Parquet::parquet_shared)
    set(_tamsel_arrow Arrow::arrow_shared)
  else()
    set(_tamsel_parquet Parquet::parquet_static)
    set(_tamsel_arrow Arrow::arrow_static)
  endif()
  set(TAMSEL_ARROW_SOURCE "find_package (${Arrow_VERSION})")
  set_property(SOURCE ${TAMSEL_PARQUET_SOURCE} APPEND PROPERTY INCLUDE_DIRECTORIES
    "$<TARGET_PROPERTY:${_tamsel_arrow},INTERFACE_INCLUDE_DIRECTORIES>"
    "$<TARGET_PROPERTY:${_tamsel_parquet},INTERFACE_INCLUDE_DIRECTORIES>")
  get_target_property(_tamsel_parquet_type ${_tamsel_parquet} TYPE)
  if(_tamsel_parquet_type STREQUAL "SHARED_LIBRARY")
    # Shared libraries bring their own dependencies: link the files, so that
    # the targets' include directories do not spread over the whole library.
    target_link_libraries(tamsel_core PRIVATE
      "$<TARGET_FILE:${_tamsel_parquet}>" "$<TARGET_FILE:${_tamsel_arrow}>")
  else()
    target_link_libraries(tamsel_core PRIVATE ${_tamsel_parquet} ${_tamsel_arrow})
  endif()
else()
  set(_tamsel_python "${TAMSEL_VENV}/bin/python")
  if(NOT EXISTS "${_tamsel_python}")
    message(FATAL_ERROR
      "Apache Arrow C++ was not found and there is no Python environment at ${TAMSEL_VENV}. "
      "Run scripts/install-deps.sh (it installs pyarrow there) or set Arrow_DIR/Parquet_DIR.")
  endif()
  execute_process(
    COMMAND "${_tamsel_python}" -c
      "import pyarrow as pa; print(pa.__version__); print(pa.get_include()); print(';'.join(pa.get_library_dirs()))"
    OUTPUT_VARIABLE _tamsel_pa_out RESULT_VARIABLE _tamsel_pa_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _tamsel_pa_rc EQUAL 0)
    message(FATAL_ERROR "pyarrow is not importable from ${_tamsel_python}: run scripts/install-deps.sh")
  endif()
  string(REPLACE "\n" ";" _tamsel_pa_out "${_tamsel_pa_out}")
  list(GET _tamsel_pa_out 0 _tamsel_pa_version)
  list(GET _tamsel_pa_out 1 TAMSEL_ARROW_INCLUDE_DIR)
  list(SUBLIST _tamsel_pa_out 2 -1 _tamsel_pa_libdirs)

  foreach(_attempt 1 2)
    find_library(TAMSEL_ARROW_LIBRARY NAMES arrow PATHS ${_tamsel_pa_libdirs} NO_DEFAULT_PATH)
    find_library(TAMSEL_PARQUET_LIBRARY NAMES parquet PATHS ${_tamsel_pa_libdirs} NO_DEFAULT_PATH)
    if(TAMSEL_ARROW_LIBRARY AND TAMSEL_PARQUET_LIBRARY)
      break()
    endif()
    # The wheel ships versioned names only until this has run once.
    unset(TAMSEL_ARROW_LIBRARY CACHE)
    unset(TAMSEL_PARQUET_LIBRARY CACHE)
    execute_process(COMMAND "${_tamsel_python}" -c
      "import pyarrow; pyarrow.create_library_symlinks()")
  endforeach()
  if(NOT TAMSEL_ARROW_LIBRARY OR NOT TAMSEL_PARQUET_LIBRARY)
    message(FATAL_ERROR "libarrow/libparquet not found in ${_tamsel_pa_libdirs}")
  endif()

  # The wheel's C++ standard library ABI must match ours, or every std::string
  # crossing into Arrow is misread.
  file(REAL_PATH "${TAMSEL_ARROW_LIBRARY}" _tamsel_arrow_real)
  find_program(TAMSEL_NM nm REQUIRED)
  execute_process(COMMAND ${TAMSEL_NM} -DC "${_tamsel_arrow_real}"
    OUTPUT_VARIABLE _tamsel_arrow_syms ERROR_QUIET)
  string(FIND "${_tamsel_arrow_syms}" "__cxx11" _tamsel_cxx11_pos)
  unset(_tamsel_arrow_syms)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("
    #include <string>
    #if !_GLIBCXX_USE_CXX11_ABI
    #error old ABI
    #endif
    int main() { return 0; }" TAMSEL_CXX11_ABI)
  if(_tamsel_cxx11_pos EQUAL -1)
    set(_tamsel_wheel_abi 0)
  else()
    set(_tamsel_wheel_abi 1)
  endif()
  if(TAMSEL_CXX11_ABI)
    set(_tamsel_our_abi 1)
  else()
    set(_tamsel_our_abi 0)
  endif()
  if(NOT _tamsel_wheel_abi EQUAL _tamsel_our_abi)
    message(FATAL_ERROR
      "The pyarrow wheel uses _GLIBCXX_USE_CXX11_ABI=${_tamsel_wheel_abi}, this build uses "
      "${_tamsel_our_abi}: install an Arrow C++ built like this compiler (find_package).")
  endif()

  foreach(_lib arrow parquet)
    string(TOUPPER ${_lib} _LIB)
    add_library(tamsel::${_lib} SHARED IMPORTED)
    set_target_properties(tamsel::${_lib} PROPERTIES IMPORTED_LOCATION "${TAMSEL_${_LIB}_LIBRARY}")
  endforeach()
  # -isystem: Arrow's headers are not held to our warning flags.
  set_property(SOURCE ${TAMSEL_PARQUET_SOURCE} APPEND PROPERTY COMPILE_OPTIONS
    -isystem "${TAMSEL_ARROW_INCLUDE_DIR}")
  target_link_libraries(tamsel_core PRIVATE tamsel::parquet tamsel::arrow)
  # The build tree's programs find the wheel's libraries through the build
  # RPATH CMake adds for linked libraries. Installed programs carry their own
  # copies (src/CMakeLists.txt): the wheel is no place to load them from.
  set(TAMSEL_PRIVATE_LIBRARIES)
  foreach(_lib ${TAMSEL_ARROW_LIBRARY} ${TAMSEL_PARQUET_LIBRARY})
    file(REAL_PATH "${_lib}" _real)
    list(APPEND TAMSEL_PRIVATE_LIBRARIES "${_real}")
  endforeach()
  set(TAMSEL_ARROW_SOURCE "pyarrow ${_tamsel_pa_version} wheel (${_tamsel_pa_libdirs})")
endif()

message(STATUS "Apache Arrow: ${TAMSEL_ARROW_SOURCE}")
