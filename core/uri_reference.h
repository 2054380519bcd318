// URI references resolved against a base URI, as RFC 3986 (section 5.2) resolves them: a
// document's links may name their targets relative to the base its catalog gives.
#pragma once

#include <cstdint>

// The target of `reference` (n units) against the absolute URI `base` (baseLength units), into
// `out`, which has room for baseLength + n + 1 units; returns its length. -1 when there is
// nothing to resolve: the reference has a scheme of its own, or the base has none.
int64_t KLResolveURIReference(const char16_t* base, int64_t baseLength, const char16_t* reference, int64_t n,
                              char16_t* out);
