// Entry point of the interface tests: the program's own application object
// (offscreen platform, set by the test environment) around GoogleTest.
#include <gtest/gtest.h>

#include "app/app.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  tamsel::TamselApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
