// The test programs' scratch letters and shares: what a killed test program left is judged by
// where its letter leads, and only the temporary folder's test scratch names count as left.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/scratchroots.h"

// Runs a table of paths through qztest::inScratchArea and compares each answer with the row's. A
// row is a path, the temporary folder it is judged against and whether letter case is ignored. The
// accepted rows have a test name such as qzfolder.12 directly below the area; rows that leave the
// area with "..", lie beside it or merely contain "qz" further on in the name are refused.
TEST(ScratchArea, OnlyTheTemporaryFoldersTestNamesCountAsLeft)
{
    // The separator at the end belongs to the value, and two rows cut it off with substr to show
    // that the path or the area without it is refused.
    const std::wstring area = L"/p/dosdevices/c:/users/me/Temp/";
    const std::wstring windowsArea = L"\\??\\C:\\Users\\me\\Temp\\";
    const struct {
        const char *what;
        std::wstring path;
        std::wstring area;
        // With false, TEMP/qz1 does not match an area spelled Temp; with true, ME\temp\QZfolder.1
        // does match me\Temp.
        bool ignoreCase;
        bool left;
    } cases[] = {
        {"a test's folder", area + L"qzfolder.12", area, false, true},
        {"below a test's folder", area + L"qzext-9/drive", area, false, true},
        {"another name in the temporary folder", area + L"notours", area, false, false},
        {"a name that only holds the test names", area + L"myqzdata", area, false, false},
        {"the temporary folder itself", area, area, false, false},
        {"the temporary folder without its separator", area.substr(0, area.size() - 1), area, false,
         false},
        {"a folder beside it whose name goes on", L"/p/dosdevices/c:/users/me/Temporary/qz1", area,
         false, false},
        {"a step out of it", area + L"qz1/../../../../../etc", area, false, false},
        {"a step out at its end", area + L"qz1/..", area, false, false},
        {"a relative link", L"../drive_c", area, false, false},
        {"another case where names keep it", L"/p/dosdevices/c:/users/me/TEMP/qz1", area, false,
         false},
        {"a test name in capitals where names keep case", area + L"QZ1", area, false, false},
        {"an area without its separator", area + L"qz1", area.substr(0, area.size() - 1), false,
         false},
        {"no area", L"qz1", L"", false, false},
        {"Windows: a test's folder in another case", L"\\??\\c:\\users\\ME\\temp\\QZfolder.1",
         windowsArea, true, true},
        {"Windows: a step out", windowsArea + L"qz1\\..\\..\\x", windowsArea, true, false},
        {"Windows: another drive", L"\\??\\D:\\Users\\me\\Temp\\qz1", windowsArea, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qztest::inScratchArea(c.path, c.area, c.ignoreCase), c.left);
    }
}
