// Test helpers for rich text: build one from a compact content string, print
// one back, and check the invariants every editing operation must keep
// (pictures, links, anchors and tags inside the content and in order).
#pragma once

#include "RichText.h"
#include "support/DocLogCapture.h"

#include <string>
#include <utility>
#include <vector>

// A rich text whose content is `content` with every '#' a picture (PNG bytes
// of RichTestPng() when decoded is false, a decoded picture too when true).
RichText RichMake(const std::string& content, bool decoded = false);
// RichMake(content) with the links, an anchor "n<offset>" at each of the
// anchor offsets, and the tags of FmtParse(tags): the fixture of the editing
// tests.
RichText RichMakeWith(const std::string& content, const std::vector<LinkInfo>& links, const std::vector<int>& anchors,
                      const std::string& tags);
// The content with pictures as '#', followed by " L<offset>+<length>" per
// link, " A<offset>" per anchor and " F:" with the tags (FmtDescribe).
std::string RichDescribe(RichText& rt);

// A small valid PNG (2 x 2 pixels).
const std::string& RichTestPng();
// Empty when the invariants hold; otherwise what is wrong. The cached count
// must be stale or exact; pictures strictly increasing in [0, total); links
// sorted, non-negative and ending within the content; anchors sorted in
// [0, total]; tags in [0, total] with non-decreasing offsets.
std::string RichCheckInvariants(RichText& rt);
