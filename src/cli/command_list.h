#pragma once
// The command table and the tables shared with the page (app/page_facts.h) as JSON text: what
// `ombrix commands` and `ombrix-commands` print, and what the page's generated types are written from.
#include <string>

namespace ombrix {
std::string command_list_text();
}
