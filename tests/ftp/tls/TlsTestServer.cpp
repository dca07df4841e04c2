/*
 * Makes test certificates with OpenSSL. Each call generates a fresh P-256 key and a version 3
 * certificate whose validity is set in seconds relative to now. The certificate gets a common name
 * from the request's stem and, as requested, a critical CA constraint and subject alternative
 * names. It is signed with SHA-256, by the issuer's key read back from its PEM files or, with no
 * issuer, by its own key. The certificate and its unencrypted key are written as PEM files into
 * the given directory, and the result also carries the certificate's SHA-256 fingerprint. Any
 * failed step returns an empty MadeCertificate; the deleter types free what was built on every
 * early return.
 */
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

// These deleters let unique_ptr release OpenSSL and C file handles on every return path.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

bool AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Read is a PEM reader passed as a template argument. The null arguments give no output slot and
// no password callback, so only unencrypted PEM loads. The result is owned by the caller, and
// nullptr comes back when the file cannot be opened or parsed.
template <typename T, auto Read>
T* ReadPem(const std::string& file)
{
    const std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "r"));
    return in ? Read(in.get(), nullptr, nullptr, nullptr) : nullptr;
}

// Joins the SHA-256 digest as upper-case hex pairs separated by colons, so the bytes 0xAB, 0x01
// become "AB:01". The buffer `pair` holds at most ":XX" plus the terminator. A failed digest gives
// an empty string.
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

MadeCertificate MakeCertificate(const std::string& dir, const CertificateRequest& request)
{
    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    const std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    std::unique_ptr<EVP_PKEY, KeyFree> issuerKey;
    std::unique_ptr<X509, CertificateFree> issuer;
    // An issuer is loaded back from its own key and certificate files. If either one fails to
    // read, nothing is made.
    if (request.Issuer) {
        issuerKey.reset(ReadPem<EVP_PKEY, PEM_read_PrivateKey>(request.Issuer->KeyFile));
        issuer.reset(ReadPem<X509, PEM_read_X509>(request.Issuer->File));
        if (!issuerKey || !issuer)
            return {};
    }
    if (!key || !certificate)
        return {};
    X509* x = certificate.get();
    // Without an issuer, the certificate signs itself, so its issuer name becomes its own subject
    // name.
    X509* signer = issuer ? issuer.get() : x;
    // Version value 2 stands for X.509 version 3, the version that allows the extensions added
    // below.
    X509_set_version(x, 2);
    // The serial counts up from 1 across every call in the process, so certificates made in one
    // run do not share a serial.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Each bound is now plus an offset in seconds; a negative offset such as minus one day lies in
    // the past.
    X509_gmtime_adj(X509_getm_notBefore(x), request.ValidFrom);
    X509_gmtime_adj(X509_getm_notAfter(x), request.ValidTo);
    X509_NAME* name = X509_get_subject_name(x);
    const std::string commonName = request.Authority ? "Test authority " + request.Stem : request.Stem;
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    // The first step that fails stops the chain and returns an empty result. Signing comes last,
    // with the issuer's key where there is one.
    if (X509_set_pubkey(x, key.get()) != 1
        || (request.Authority && !AddExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE"))
        || (!request.Names.empty() && !AddExtension(x, signer, NID_subject_alt_name, request.Names))
        || X509_sign(x, issuerKey ? issuerKey.get() : key.get(), EVP_sha256()) == 0)
        return {};

    // A stem "own" gives own.pem and own-key.pem. The fingerprint is taken after signing, because
    // the digest covers the signature as well.
    MadeCertificate made { dir + "/" + request.Stem + ".pem", dir + "/" + request.Stem + "-key.pem",
                           Sha256Fingerprint(x) };
    const std::unique_ptr<std::FILE, FileCloser> certificateOut(std::fopen(made.File.c_str(), "w"));
    const std::unique_ptr<std::FILE, FileCloser> keyOut(std::fopen(made.KeyFile.c_str(), "w"));
    if (!certificateOut || !keyOut || PEM_write_X509(certificateOut.get(), x) != 1
        || PEM_write_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return made;
}

// Fills in only the two validity offsets; every other field keeps CertificateRequest's defaults.
MadeCertificate MakeCertificate(const std::string& dir, long validFromSeconds, long validToSeconds)
{
    CertificateRequest request;
    request.ValidFrom = validFromSeconds;
    request.ValidTo = validToSeconds;
    return MakeCertificate(dir, request);
}

} // namespace tlstest
