/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and stores them as PEM files. Constructing
 * a TestCa writes a self-signed certificate and its key; Issue reads both files back to sign a new
 * pair, so the object holds nothing but names and paths, and its directory must exist for as long
 * as Issue is called. Certificates for the CA and its clients take the same path: MakeCert fills
 * the fields, AddExtension appends to them, X509_sign seals the result and WritePem stores it.
 * Signing has to come last because the signature covers everything set before it.
 */
#include "TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace servertest {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key NewKey()
{
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. A self-signed certificate is passed as its own issuer.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // "hash" and "keyid" are worked out from the certificates set here: the first from the
    // subject's public key, the second from the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so `ext` is still owned here and is freed below; -1 appends it
    // after the existing extensions.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`, signed by the issuer (itself
// when issuer is null).
Cert MakeCert(const std::string& commonName, EVP_PKEY* key, X509* issuer)
{
    Cert cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the serial below 2^127, so it encodes as a positive 16-byte
    // integer: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    // This points into the certificate, so adding the CN edits it in place. It must be added
    // before the issuer is set, as a self-signed certificate copies this same name.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

// A key file is made readable by its owner only from the start.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, cert ? 0644 : 0600);
    FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    Check(f != nullptr, "open a PEM file");
    // `cert` decides both the file's mode and its contents, so a caller passes either a
    // certificate or a key and null for the other.
    const bool ok = cert ? PEM_write_X509(f, cert) == 1
                         : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The file is closed before the result is checked, so a failed write doesn't leak it.
    std::fclose(f);
    Check(ok, "write a PEM file");
}

Key ReadKey(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    Check(f != nullptr, "open the CA key");
    Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    Check(key != nullptr, "read the CA key");
    return key;
}

Cert ReadCert(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    Check(f != nullptr, "open the CA certificate");
    Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    Check(cert != nullptr, "read the CA certificate");
    return cert;
}

}  // namespace

TestCa::TestCa(std::string dir, std::string name)
    : dir_(std::move(dir)), name_(std::move(name)), caFile_(dir_ + "/" + name_ + "-ca.pem"),
      caKeyFile_(dir_ + "/" + name_ + "-ca.key")
{
    Key key = NewKey();
    Cert cert = MakeCert(name_ + " test CA", key.get(), nullptr);
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Issue needs this identifier: "keyid:always" fails when the issuer has none. The public key
    // it hashes was already set by MakeCert.
    AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, or 0 on failure.
    Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign the CA");
    WritePem(caFile_, cert.get(), nullptr);
    WritePem(caKeyFile_, nullptr, key.get());
}

TestCa::Issued TestCa::Issue(const std::string& commonName, const std::vector<std::string>& altNames, Use use) const
{
    Key caKey = ReadKey(caKeyFile_);
    Cert ca = ReadCert(caFile_);
    Key key = NewKey();
    Cert cert = MakeCert(commonName, key.get(), ca.get());
    AddExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), ca.get(), NID_ext_key_usage, use == Use::Server ? "serverAuth" : "clientAuth");
    AddExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (!altNames.empty()) {
        std::string list;
        for (const auto& n : altNames) list += (list.empty() ? "" : ",") + n;
        AddExtension(cert.get(), ca.get(), NID_subject_alt_name, list);
    }
    Check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "sign a certificate");
    // The files are named after `commonName`, so issuing the same name twice in one directory
    // overwrites the first pair.
    Issued issued{dir_ + "/" + commonName + ".crt", dir_ + "/" + commonName + ".key"};
    WritePem(issued.certFile, cert.get(), nullptr);
    WritePem(issued.keyFile, nullptr, key.get());
    return issued;
}

}  // namespace servertest
