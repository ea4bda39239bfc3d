#include "indexd/indexd_config.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace corvane {

namespace {

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<int> whole_number(const std::string &s)
{
    if (s.empty() || s.size() > 9 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(s);
}

bool is_uri(const std::string &c)
{
    return c.rfind("postgresql://", 0) == 0 || c.rfind("postgres://", 0) == 0;
}

// The keys of a "key=value key='quoted value'" connection string, with where each value
// starts and ends.
struct ConnPair {
    std::string key;
    size_t value_begin;
    size_t value_end;
};
std::vector<ConnPair> conn_pairs(const std::string &c)
{
    std::vector<ConnPair> out;
    size_t i = 0;
    while (i < c.size()) {
        while (i < c.size() && std::isspace(static_cast<unsigned char>(c[i])))
            ++i;
        const size_t kb = i;
        while (i < c.size() && c[i] != '=' && !std::isspace(static_cast<unsigned char>(c[i])))
            ++i;
        std::string key = c.substr(kb, i - kb);
        while (i < c.size() && std::isspace(static_cast<unsigned char>(c[i])))
            ++i;
        if (i >= c.size() || c[i] != '=')
            break;
        ++i;
        while (i < c.size() && std::isspace(static_cast<unsigned char>(c[i])))
            ++i;
        const size_t vb = i;
        if (i < c.size() && c[i] == '\'') {
            ++i;
            while (i < c.size() && c[i] != '\'') {
                if (c[i] == '\\')
                    ++i;
                ++i;
            }
            if (i < c.size())
                ++i;
        } else {
            while (i < c.size() && !std::isspace(static_cast<unsigned char>(c[i])))
                ++i;
        }
        out.push_back({lower(key), vb, std::min(i, c.size())});
    }
    return out;
}

// Where the password of a connection URI sits ("postgresql://user:secret@host"), or npos.
std::pair<size_t, size_t> uri_password(const std::string &c)
{
    const size_t start = c.find("://") + 3;
    const size_t end_auth = c.find_first_of("/?", start);
    const std::string auth =
        c.substr(start, end_auth == std::string::npos ? std::string::npos : end_auth - start);
    const size_t at = auth.rfind('@');
    if (at == std::string::npos)
        return {std::string::npos, 0};
    const size_t colon = auth.find(':');
    if (colon == std::string::npos || colon > at)
        return {std::string::npos, 0};
    return {start + colon + 1, start + at};
}

bool holds_password(const std::string &c)
{
    if (is_uri(c)) {
        if (uri_password(c).first != std::string::npos)
            return true;
        const size_t q = c.find('?');
        if (q == std::string::npos)
            return false;
        std::string query = "&" + lower(c.substr(q + 1));
        return query.find("&password=") != std::string::npos;
    }
    for (const ConnPair &p : conn_pairs(c)) {
        if (p.key == "password")
            return true;
    }
    return false;
}

std::string checked_share(const std::string &share)
{
    // The share and any folders below it, separated by backslashes as clients write them.
    std::string s = share;
    std::replace(s.begin(), s.end(), '/', '\\');
    if (s.empty() || s.front() == '\\' || s.back() == '\\' || s.find("\\\\") != std::string::npos)
        return {};
    return s;
}

bool under(const std::string &path, const std::string &dir)
{
    if (dir == "/")
        return true;
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           path[dir.size()] == '/');
}

} // namespace

const char *watch_mode_name(WatchMode mode)
{
    switch (mode) {
    case WatchMode::Auto:
        return "auto";
    case WatchMode::Fanotify:
        return "fanotify";
    case WatchMode::Inotify:
        return "inotify";
    case WatchMode::Off:
        return "off";
    }
    return "auto";
}

IndexdConfigResult parse_indexd_config(const std::string &text, const std::string &host)
{
    IndexdConfig cfg;
    std::string section;
    std::istringstream in(text);
    std::string raw;
    int line_no = 0;
    auto fail = [&](const std::string &why) {
        return IndexdConfigResult{std::nullopt, "line " + std::to_string(line_no) + ": " + why};
    };
    std::vector<int> root_lines;
    while (std::getline(in, raw)) {
        ++line_no;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail("a section header ends with ']'");
            section = lower(trim(line.substr(1, line.size() - 2)));
            if (section == "root") {
                cfg.roots.emplace_back();
                root_lines.push_back(line_no);
            } else if (section != "database" && section != "service") {
                return fail("unknown section [" + section + "]");
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return fail("expected \"key = value\"");
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (section.empty())
            return fail("\"" + key + "\" before any section");
        if (section == "database") {
            if (key != "connection")
                return fail("unknown key \"" + key + "\" in [database]");
            if (holds_password(value))
                return fail("the connection holds a password; put it in the service user's "
                            "pgpass file (or a service file) instead");
            cfg.connection = value;
        } else if (section == "service") {
            if (key == "name") {
                cfg.name = value;
            } else if (key == "server") {
                if (value.find_first_of("\\/ ") != std::string::npos)
                    return fail("server is a bare host name");
                cfg.server = value;
            } else if (key == "rewalk_minutes") {
                const std::optional<int> n = whole_number(value);
                if (!n || *n < 1)
                    return fail("rewalk_minutes is a whole number of minutes, at least 1");
                cfg.rewalk_minutes = *n;
            } else if (key == "content_workers") {
                const std::optional<int> n = whole_number(value);
                if (!n || *n > 1024)
                    return fail("content_workers is 0 (one per core) or a number of workers");
                cfg.content_workers = *n;
            } else if (key == "pdf_text") {
                const std::string v = lower(value);
                if (v == "yes" || v == "true" || v == "on")
                    cfg.pdf_text = true;
                else if (v == "no" || v == "false" || v == "off")
                    cfg.pdf_text = false;
                else
                    return fail("pdf_text is yes or no");
            } else if (key == "watch") {
                const std::string v = lower(value);
                if (v == "auto")
                    cfg.watch = WatchMode::Auto;
                else if (v == "fanotify")
                    cfg.watch = WatchMode::Fanotify;
                else if (v == "inotify")
                    cfg.watch = WatchMode::Inotify;
                else if (v == "off")
                    cfg.watch = WatchMode::Off;
                else
                    return fail("watch is auto, fanotify, inotify or off");
            } else {
                return fail("unknown key \"" + key + "\" in [service]");
            }
        } else { // root
            IndexdRoot &r = cfg.roots.back();
            if (key == "path") {
                if (value.empty() || value[0] != '/')
                    return fail("a root's path is absolute");
                std::string p = value;
                while (p.size() > 1 && p.back() == '/')
                    p.pop_back();
                r.path = p;
            } else if (key == "share") {
                r.share = checked_share(value);
                if (r.share.empty())
                    return fail("a root's share is a share name, optionally with folders below "
                                "it (Projects or Projects\\Active)");
            } else {
                return fail("unknown key \"" + key + "\" in [root]");
            }
        }
    }
    line_no = 0;
    if (cfg.connection.empty())
        return fail("no connection in [database]");
    if (cfg.name.empty())
        cfg.name = host;
    if (cfg.server.empty())
        cfg.server = host;
    if (cfg.roots.empty())
        return fail("no [root] section");
    for (size_t i = 0; i < cfg.roots.size(); ++i) {
        IndexdRoot &r = cfg.roots[i];
        line_no = root_lines[i];
        if (r.path.empty() || r.share.empty())
            return fail("a [root] names both its path and its share");
        r.unc = "\\\\" + cfg.server + "\\" + r.share;
        for (size_t j = 0; j < i; ++j) {
            const IndexdRoot &o = cfg.roots[j];
            if (under(r.path, o.path) || under(o.path, r.path))
                return fail("the root " + r.path + " overlaps the root " + o.path);
            if (lower(r.unc) == lower(o.unc))
                return fail("two roots are published as " + r.unc);
        }
    }
    return {std::move(cfg), {}};
}

IndexdConfigResult read_indexd_config(const std::string &file, const std::string &host)
{
    std::ifstream f(file, std::ios::binary);
    if (!f)
        return {std::nullopt, "cannot read " + file};
    std::ostringstream text;
    text << f.rdbuf();
    IndexdConfigResult r = parse_indexd_config(text.str(), host);
    if (!r.config)
        r.error = file + ", " + r.error;
    return r;
}

std::string unc_for(const IndexdRoot &root, const std::string &local)
{
    if (!under(local, root.path))
        return {};
    std::string rest = root.path == "/" ? local.substr(1) : local.substr(root.path.size());
    std::replace(rest.begin(), rest.end(), '/', '\\');
    if (!rest.empty() && rest.front() != '\\')
        rest.insert(rest.begin(), '\\');
    return root.unc + rest;
}

std::string local_for(const std::vector<IndexdRoot> &roots, const std::string &unc)
{
    for (const IndexdRoot &r : roots) {
        if (unc.size() < r.unc.size() || unc.compare(0, r.unc.size(), r.unc) != 0)
            continue;
        if (unc.size() > r.unc.size() && unc[r.unc.size()] != '\\')
            continue;
        std::string rest = unc.substr(r.unc.size());
        std::replace(rest.begin(), rest.end(), '\\', '/');
        if (r.path == "/")
            return rest.empty() ? "/" : rest;
        return r.path + rest;
    }
    return {};
}

std::string connection_for_log(const std::string &connection)
{
    std::string c = connection;
    if (is_uri(c)) {
        const auto [b, e] = uri_password(c);
        if (b != std::string::npos)
            c.replace(b, e - b, "***");
        return c;
    }
    std::vector<ConnPair> pairs = conn_pairs(c);
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        if (it->key == "password")
            c.replace(it->value_begin, it->value_end - it->value_begin, "***");
    }
    return c;
}

} // namespace corvane
