// A mosquitto broker for tests, run as a child process on 127.0.0.1 and a port of the test's
// choosing: with one user ("station" / "s3cret-pass") and anonymous logins refused, or with the
// listener and access settings a test gives (a TLS listener, a security plugin). It logs every
// event to broker.log in its folder; publish() sends one command with mosquitto_pub. Header-only.
//
// Lock: none; one test thread drives it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace zarn::test {

class MosquittoBroker {
public:
    static constexpr const char* kUser = "station";
    static constexpr const char* kPassword = "s3cret-pass";

    MosquittoBroker(const std::string& dir, uint16_t port) : m_dir(dir), m_port(port)
    {
        EXPECT_EQ(run("mosquitto_passwd -b -c " + dir + "/passwd " + kUser + " " + kPassword + " >/dev/null 2>&1"), 0);
        write("listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous false\npassword_file " + dir +
              "/passwd\n");
    }
    MosquittoBroker(const std::string& dir, uint16_t port, const std::string& settings) : m_dir(dir), m_port(port)
    {
        write(settings);
    }
    ~MosquittoBroker() { kill(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    uint16_t port() const { return m_port; }

    void start()
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("mosquitto", "mosquitto", "-c", (m_dir + "/mosquitto.conf").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(waitForListener(m_port, 5000)) << "mosquitto listens";
    }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    std::string log() const
    {
        std::ifstream in(m_dir + "/broker.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void publish(const std::string& payload) const
    {
        publishWith(std::string("-u ") + kUser + " -P " + kPassword, payload);
    }
    // mosquitto_pub with the login options `login` (a user, or TLS files), on "station/cmd".
    void publishWith(const std::string& login, const std::string& payload) const
    {
        ASSERT_EQ(run("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(m_port) + " " + login +
                      " -q 2 -t station/cmd -m '" + payload + "'"),
                  0);
    }
    // One mosquitto_ctrl dynsec command as the plugin's administrator; its exit status.
    int dynsec(const std::string& command) const
    {
        return run("mosquitto_ctrl -h 127.0.0.1 -p " + std::to_string(m_port) + " -u admin -P admin-pass dynsec " +
                   command + " >/dev/null 2>&1");
    }

private:
    static int run(const std::string& command) { return std::system(command.c_str()); }

    void write(const std::string& settings) const
    {
        std::ofstream conf(m_dir + "/mosquitto.conf");
        conf << settings << "persistence false\nlog_dest file " << m_dir << "/broker.log\nlog_type all\nuser root\n";
    }

    std::string m_dir;
    uint16_t m_port;
    pid_t m_pid = -1;
};

}  // namespace zarn::test
