#pragma once
// Throwaway certificate authorities for the TLS tests and the TLS benchmark:
// keys and certificates made at run time (OpenSSL), written as PEM files into
// a directory the caller removes. Nothing of it is ever kept.

#include <string>
#include <vector>

namespace servertest {

class TestCa {
public:
    /// A self-signed CA "NAME test CA"; its certificate is `dir`/NAME-ca.pem.
    TestCa(std::string dir, std::string name);
    const std::string& CaFile() const { return caFile_; }

    enum class Use { Server, Client };
    struct Issued {
        std::string certFile, keyFile;  ///< PEM; the key file has mode 0600
    };
    /// A certificate for `commonName` signed by this CA, valid from an hour
    /// ago for a day. `altNames`: "IP:127.0.0.2", "DNS:localhost", ...
    Issued Issue(const std::string& commonName, const std::vector<std::string>& altNames, Use use) const;

private:
    std::string dir_, name_, caFile_, caKeyFile_;
};

}  // namespace servertest
