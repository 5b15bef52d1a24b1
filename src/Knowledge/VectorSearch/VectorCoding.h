#pragma once

#include <vector>

// Vector helpers of the semantic search.
namespace VectorCoding {

// The vector scaled to unit length; an empty or all-zero vector is returned as it is.
std::vector<float> normalized(std::vector<float> vector);

} // namespace VectorCoding
