// Test certificate authorities, server and client certificates made with the openssl command in
// a temporary folder. Header-only.
#pragma once

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace zarn::test {

// Certificates in a folder of their own: a trusted CA, a server certificate it signed for
// 127.0.0.1 and localhost, one for another name, one that has expired, and a second CA that the
// client is not told to trust (with a server certificate of its own); client certificates on
// request.
class TestCertificates {
public:
    TestCertificates()
    {
        m_ok = makeCa("ca") && makeCa("other-ca") && makeServer("server", "ca", "IP:127.0.0.1,DNS:localhost") &&
               makeServer("untrusted", "other-ca", "IP:127.0.0.1,DNS:localhost") &&
               makeServer("wrong-name", "ca", "DNS:other.example") &&
               makeServer("expired", "ca", "IP:127.0.0.1,DNS:localhost", -1);
    }

    bool ok() const { return m_ok; }
    // A client certificate with the common name `cn`, issued by the authority `ca`.
    bool addClient(const std::string& name, const std::string& ca, const std::string& cn) const
    {
        writeFile(m_dir.file(name + ".ext"),
                  "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n");
        return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
                   ".key -out " + name + ".csr -subj '/CN=" + cn + "'") &&
               run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                   ".key -CAcreateserial -days 2 -extfile " + name + ".ext -out " + name + ".pem");
    }
    // A server certificate with the subject alternative names `altNames` ("DNS:...,IP:..."),
    // issued by the authority `ca`.
    bool addServer(const std::string& name, const std::string& ca, const std::string& altNames) const
    {
        return makeServer(name, ca, altNames);
    }
    std::string caFile() const { return m_dir.file("ca.pem"); }
    std::string certFile(const std::string& name) const { return m_dir.file(name + ".pem"); }
    std::string keyFile(const std::string& name) const { return m_dir.file(name + ".key"); }

private:
    bool run(const std::string& command) const
    {
        return std::system(("cd '" + m_dir.path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }

    bool makeCa(const std::string& name) const
    {
        return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + name +
                   ".key -out " + name + ".pem -subj '/CN=" + name + " test authority'");
    }

    // `days` -1 makes a certificate that expired the moment it was made.
    bool makeServer(const std::string& name, const std::string& ca, const std::string& altNames, int days = 2) const
    {
        writeFile(m_dir.file(name + ".ext"),
                  "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=" +
                      altNames + "\n");
        return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
                   ".key -out " + name + ".csr -subj '/CN=" + name + "'") &&
               run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                   ".key -CAcreateserial -days " + std::to_string(days) + " -extfile " + name + ".ext -out " + name +
                   ".pem");
    }

    TempDir m_dir;
    bool m_ok = false;
};

}  // namespace zarn::test
