// The 100 built-in note icons: a constant table of names and 16x16 XPM
// images (generated into IconsTable.cpp by scripts/gen_icons.py) and the
// lookups between index, name and image. Documents store an icon by its name,
// so the names and their order are persistent. Every function may be called
// from any thread; the lookup maps are built once, on first use.
#pragma once

// One row of the icon table: the persistent name and the XPM data (header
// line, colour lines, 16 pixel rows).
struct InternalIconRow {
    const char* szName;
    const char** pXpm;
};

extern const InternalIconRow arIntIcons[];
extern const int nIntIconsCount;

// Number of built-in icons (100).
int InternalIcon_GetImageCount();
// XPM data of the icon, or null for an index outside the table.
const char** InternalIcon_GetFromIdx(int index);
// The icon's name, or "" for an index outside the table.
const char* InternalIcon_Index2Name(int index);
// The icon's index, or -1 for a null name or one not in the table (exact,
// case-sensitive comparison).
int InternalIcon_Name2Index(const char* name);
