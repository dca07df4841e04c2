#include "TlsTestServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace tlstest {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// The subject alternative name that lets the host check pass for 127.0.0.1,
// so that only the dates can fail.
bool AddAddressName(X509* certificate)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

std::string Sha256Fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    std::string text;
    char pair[4];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

} // namespace

MadeCertificate MakeCertificate(const std::string& dir, long validFromSeconds, long validToSeconds)
{
    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    const std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    if (!key || !certificate)
        return {};
    X509* x = certificate.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), validFromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(x), validToSeconds);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(x, name);
    if (X509_set_pubkey(x, key.get()) != 1 || !AddAddressName(x) || X509_sign(x, key.get(), EVP_sha256()) == 0)
        return {};

    MadeCertificate made { dir + "/cert.pem", dir + "/key.pem", Sha256Fingerprint(x) };
    const std::unique_ptr<std::FILE, FileCloser> certificateOut(std::fopen(made.File.c_str(), "w"));
    const std::unique_ptr<std::FILE, FileCloser> keyOut(std::fopen(made.KeyFile.c_str(), "w"));
    if (!certificateOut || !keyOut || PEM_write_X509(certificateOut.get(), x) != 1
        || PEM_write_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return made;
}

} // namespace tlstest
