#include "Knowledge/VectorSearch/VectorCoding.h"

#include <cmath>

std::vector<float> VectorCoding::normalized(std::vector<float> vector)
{
    float squares = 0; // in floats and in index order, so every caller gets the same rounding
    for (float value : vector)
        squares += value * value;
    const float length = std::sqrt(squares);
    if (length > 0) {
        for (float& value : vector)
            value /= length;
    }
    return vector;
}
