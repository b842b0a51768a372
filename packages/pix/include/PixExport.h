#pragma once
// The package is built with hidden visibility; only what carries PIX_API is part of the
// interface a host program links against.
#if defined(__GNUC__)
#define PIX_API __attribute__((visibility("default")))
#else
#define PIX_API
#endif
