#pragma once

class QPalette;

// Whether an appearance is dark: popovers and controls pick their look from it. Any thread.
class AppearanceTest
{
public:
    // Dark when the window background is darker than its text.
    static bool isDarkMode(const QPalette& palette);
    // The application's palette.
    static bool isDarkMode();
};
