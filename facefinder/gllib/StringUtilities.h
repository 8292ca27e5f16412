#pragma once
// Wide and multi-byte strings in the current locale; a text that does not
// convert raises Exception.
#include <string>

std::string MakeString(const std::wstring& wide);
std::wstring MakeWideString(const std::string& narrow);
