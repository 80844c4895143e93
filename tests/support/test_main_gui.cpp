// The test main with a QApplication; defined here rather than on the command
// line, which would make the shared precompiled header unusable.
#define SUITE_GUI_TEST_MAIN
#include "test_main.cpp"
