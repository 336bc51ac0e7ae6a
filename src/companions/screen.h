#pragma once

// The screen's mouse pointer: one pointer over every window of the program while it is set, as
// the forms runtime's screen object has it. The values are those of MousePointer.
namespace Screen {
void setMousePointer(int pointer);
int mousePointer();
} // namespace Screen
