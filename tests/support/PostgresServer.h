#pragma once
// A PostgreSQL server of the test's own: initdb in a temporary folder, listening on a Unix
// socket there only, stopped and removed at the end. Root may not run the server: as root the
// folder goes to uid 65534 and the server runs as that user. Available() is false (with the
// reason) on a machine without the server's programs.

#include "support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zq455::test {

class TPostgresServer {
public:
    TPostgresServer() : folder("pg") {
        std::error_code ec;
        for (const auto& version : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(version.path() / "bin/initdb"))
                bin = (version.path() / "bin/").string();
        if (bin.empty()) {
            why = "no PostgreSQL server here (Debian's postgresql package)";
            return;
        }
        const std::string dir = folder.Path();
        std::string as_user;
        if (geteuid() == 0) {
            as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
            Run("chown -R 65534:65534 '" + dir + "' && chmod 755 '" + dir + "'");
        }
        stop = as_user + bin + "pg_ctl -D '" + dir + "data' -m immediate -w stop >/dev/null 2>&1";
        start = as_user + bin + "pg_ctl -D '" + dir + "data' -w -l '" + dir + "log' -o \"-k '" + dir +
                "' -c listen_addresses='' -F\" start >/dev/null 2>&1";
        if (!Run(as_user + bin + "initdb -D '" + dir + "data' -A trust -U zq455 --no-sync >/dev/null 2>&1") ||
            !Start()) {
            why = "the test's PostgreSQL server did not start (see " + dir + "log)";
            return;
        }
        url = "postgresql:///postgres?host=" + dir + "&user=zq455";
    }
    ~TPostgresServer() { Stop(); }
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    bool Available() const { return !url.empty(); }
    const std::string& Why() const { return why; }
    const std::string& Url() const { return url; }
    bool Start() { return Run(start); }
    void Stop() {
        if (!stop.empty())
            Run(stop);
    }

private:
    static bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
    TTempFolder folder;
    std::string bin, url, why, start, stop;
};

} // namespace zq455::test
