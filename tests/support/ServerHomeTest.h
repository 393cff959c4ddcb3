// Fixture base for end-to-end tests of the real server binary: one
// certificate made per test program, and per test a fresh home folder whose
// settings name the administrator's digest, plus a free loopback port.
// Used by one test thread at a time.
#pragma once

#include "support/NetTestPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

class ServerHomeTest : public ::testing::Test
{
protected:
    // Starts the TLS library, makes the certificate and registers the
    // document formats the test builds its files with.
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // Writes the home's sync_server.ini with the digest of "admin" and
    // adminPassword and copies the certificate beside it; picks the port.
    void PrepareHome(const std::string& adminPassword);
    std::string Port() const { return std::to_string(m_nPort); }

    static TempDir* s_pCertDir;
    TempDir m_objHome;
    int m_nPort = -1;
};
