#pragma once

#include <string>
#include <string_view>

// Every text of the board is a byte string with a length of its own: NULs and bytes above 127
// travel through unchanged, in the console's own code page.
using Text = std::string;
using TextView = std::string_view;
