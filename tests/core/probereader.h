#pragma once

#include "vr7400reader.h"

// Opens the protected decoding steps of the base class to the tests.
class ProbeReader : public VR7400Reader {
public:
    using VR7400Reader::initNationDescription;
    using VR7400Reader::parseBaseInfo;
    using VR7400Reader::parsePicInfo;
    using VR7400Reader::parseTextInfo;
};
