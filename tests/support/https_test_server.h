// A local HTTPS server for tests of the firmware's HTTPS clients: test certificate authorities and
// server certificates made with the openssl command in a temporary folder, and an HTTPS server on
// 127.0.0.1 (a free port) that answers every GET with a reply the test sets and records what was
// asked.
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace zarn::test {

// Certificates in a folder of their own: a trusted CA, a server certificate it signed for
// 127.0.0.1 and localhost, and a second CA that the client is not told to trust.
class TestCertificates {
public:
    TestCertificates()
    {
        m_ok = makeCa("ca") && makeCa("other-ca") && makeServer("server", "ca", "IP:127.0.0.1,DNS:localhost") &&
               makeServer("untrusted", "other-ca", "IP:127.0.0.1,DNS:localhost") &&
               makeServer("wrong-name", "ca", "DNS:other.example");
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

    bool makeServer(const std::string& name, const std::string& ca, const std::string& altNames) const
    {
        writeFile(m_dir.file(name + ".ext"),
                  "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=" +
                      altNames + "\n");
        return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
                   ".key -out " + name + ".csr -subj '/CN=" + name + "'") &&
               run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                   ".key -CAcreateserial -days 2 -extfile " + name + ".ext -out " + name + ".pem");
    }

    TempDir m_dir;
    bool m_ok = false;
};

class HttpsTestServer {
public:
    HttpsTestServer(const std::string& certFile, const std::string& keyFile)
        : m_server(certFile.c_str(), keyFile.c_str())
    {
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_targets.push_back(request.target);
            response.status = m_status;
            response.set_content(m_body, "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~HttpsTestServer()
    {
        m_server.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    bool ok() const { return m_server.is_valid() && m_port > 0 && m_server.is_running(); }
    int port() const { return m_port; }

    // What every following GET is answered with.
    void reply(int status, std::string body)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }

    // Path and query of every request so far.
    std::vector<std::string> targets() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_targets;
    }

private:
    httplib::SSLServer m_server;
    int m_port = -1;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    int m_status = 200;
    std::string m_body;
    std::vector<std::string> m_targets;
};

}  // namespace zarn::test
