#pragma once
// Base addresses of the outside services; build settings in the product, loopback in tests.
#include <string>

namespace ombrix {

struct ServiceUrls {
    std::string xai;
    std::string anthropic;
    std::string openai;
    std::string wandb_rest;
    std::string wandb_trace;
};

}  // namespace ombrix
