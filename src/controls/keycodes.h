#pragma once

// The codes the forms runtime gives its key and mouse handlers. A letter or digit key's code is
// its upper-case character, which is also Qt's key number for it.
namespace KeyCode {
enum : int
{
    NoKey = 0,
    Backspace = 8,
    Tab = 9,
    Return = 13,
    Escape = 27,
    Space = 32,
    PageUp = 33,
    PageDown = 34,
    End = 35,
    Home = 36,
    Left = 37,
    Up = 38,
    Right = 39,
    Down = 40,
    Insert = 45,
    Delete = 46,
    B = 'B',
    C = 'C',
    N = 'N',
    F1 = 112,
};
}

// The bits of a handler's Shift argument.
namespace ShiftState {
enum : int
{
    Shift = 1,
    Control = 2,
    Alt = 4,
};
}

// A mouse handler's Button argument.
namespace MouseButton {
enum : int
{
    NoButton = 0,
    Left = 1,
    Right = 2,
    Middle = 4,
};
}
