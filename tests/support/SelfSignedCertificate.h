#pragma once

#include <string>

// A self-signed certificate made on the spot for a TLS test server, with its key;
// both PEM. `subjectAltName` names what it is valid for ("IP:127.0.0.1",
// "DNS:api.example.com").
struct SelfSignedCertificate {
    std::string certificate;
    std::string key;

    static SelfSignedCertificate make(const char* subjectAltName);
};
