#pragma once
// A structural check of a speech model file in the engine's own format, done before the engine
// sees it: the engine reads past the end of a truncated file without noticing (loading a model
// with no weights, or garbage) or aborts the whole process, depending on where the cut falls.
#include <filesystem>

#include "core/result.h"

namespace ombrix {

// Checks the magic, the hyper-parameters, the mel filters, the vocabulary and that every tensor the
// hyper-parameters call for is present once, with its expected shape and type, and wholly inside
// the file. The failure names what is wrong.
Status check_speech_model(const std::filesystem::path& path);

}  // namespace ombrix
