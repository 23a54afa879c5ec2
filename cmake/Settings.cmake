# One settings target every target links: language level, warnings, sanitizers.
add_library(tamsel_settings INTERFACE)
target_compile_features(tamsel_settings INTERFACE cxx_std_20)
# Our own code only: Qt, Arrow and the system come in as system headers
# (imported targets, -isystem), which these warnings leave alone.
target_compile_options(tamsel_settings INTERFACE -Wall -Wextra -Wpedantic
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor>)
if(TAMSEL_WERROR)
  target_compile_options(tamsel_settings INTERFACE -Werror)
endif()
# Every conversion between bytes and QString, QByteArray or QUrl is spelled
# out (fromUtf8, toUtf8, QUrl(...)), so no text is read in a guessed encoding.
target_compile_definitions(tamsel_settings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS)
if(TAMSEL_SANITIZE)
  string(REPLACE ";" "," _san "${TAMSEL_SANITIZE}")
  target_compile_options(tamsel_settings INTERFACE -fsanitize=${_san} -fno-omit-frame-pointer)
  target_link_options(tamsel_settings INTERFACE -fsanitize=${_san})
endif()

find_program(LLD_LINKER ld.lld)
if(LLD_LINKER AND NOT TAMSEL_SANITIZE)
  target_link_options(tamsel_settings INTERFACE -fuse-ld=lld)
endif()
