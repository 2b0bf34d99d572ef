#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "mirl/project_environment.hpp"
#include "support/temp_dir.hpp"

namespace mirl::project_environment {
namespace {

namespace fs = std::filesystem;

// One entry of a fixture folder.
struct Entry {
  enum Kind { File, Folder, Link, Fifo } kind = File;
  std::string name;
  std::string content;  // a file's bytes, a link's target
};

Entry file(std::string name, std::string content) { return {Entry::File, std::move(name), std::move(content)}; }
Entry folder(std::string name) { return {Entry::Folder, std::move(name), {}}; }
Entry link(std::string name, std::string target) { return {Entry::Link, std::move(name), std::move(target)}; }
Entry fifo(std::string name) { return {Entry::Fifo, std::move(name), {}}; }

void build(const fs::path& root, const std::vector<Entry>& entries) {
  fs::create_directories(root);
  for (const Entry& e : entries) {
    const fs::path p = root / e.name;
    switch (e.kind) {
      case Entry::File: {
        std::ofstream out(p, std::ios::binary);
        out << e.content;
        ASSERT_TRUE(out.good()) << p;
        break;
      }
      case Entry::Folder:
        fs::create_directories(p);
        break;
      case Entry::Link:
        fs::create_symlink(e.content, p);
        break;
      case Entry::Fifo:
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
        break;
    }
  }
}

using Commands = std::vector<ObservedCommand>;
using Texts = std::vector<std::string>;

Commands from(std::string_view source, const Texts& names) {
  Commands out;
  for (const std::string& n : names) out.push_back({n, std::string(source)});
  return out;
}

// A package.json of exactly `size` bytes with one script "build".
std::string manifest_of_size(std::size_t size) {
  const std::string head = R"({"scripts":{"build":""},"pad":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

std::string dependencies(std::string_view key, int filler, std::string_view extra) {
  std::string s = "\"" + std::string(key) + "\":{";
  for (int i = 0; i < filler; ++i) s += "\"a" + std::to_string(100 + i) + "\":\"1\",";
  return s + "\"" + std::string(extra) + "\":\"1\"}";
}

struct Case {
  std::string name;
  std::vector<Entry> entries;
  ObservedEnvironment want;
};

const std::string kComposeWebDb =
    "services:\n"
    "  web:\n"
    "    image: nginx\n"
    "    ports:\n"
    "      - \"8080:80\"\n"
    "      - 5432\n"
    "  db:\n"
    "    image: postgres\n";

// Where a ports list ends and where it does not.
const std::string kComposeListEnds =
    "services:\n"
    "  web:\n"
    "    ports:\n"
    "      - \"1:1\"\n"
    "    environment:\n"
    "      - \"X=1\"\n"
    "  api:\n"
    "    ports:\n"
    "      - 2:2\n"
    "      \n"
    "      # a comment keeps it open\n"
    "      - - \"3:3\"\n"
    "  worker:\n"
    "    ports:\n"
    "      - 4:4\n"
    "\n"
    "      - 5:5\n"
    "  cache:\n"
    "    ports:\n"
    "      - 6:6\n"
    "volumes:\n"
    "  data:\n"
    "    - 7:7\n"
    "ports:\n"
    "  - 8:8\n";

std::vector<Case> cases() {
  const std::string big(kMaxMarkerBytes + 1, 'x');
  return {
      {"missing root", {}, {}},
      {"no markers", {file("README.md", "x"), folder("src")}, {}},
      {"scripts sorted, lock file gives pnpm",
       {file("package.json", R"({"scripts":{"lint":"eslint","dev":"vite","build":"tsc"}})"),
        file("pnpm-lock.yaml", "")},
       {.package_manager = "pnpm",
        .runtimes = {"node"},
        .commands = from("package.json", {"build", "dev", "lint"}),
        .source_files = {"package.json", "pnpm-lock.yaml"}}},
      {"a repeated script is listed once",
       {file("package.json", R"({"scripts":{"dev":"a","build":1,"dev":{"x":null}}})")},
       {.runtimes = {"node"}, .commands = from("package.json", {"build", "dev"}), .source_files = {"package.json"}}},
      {"the last scripts object counts",
       {file("package.json", R"({"scripts":{"old":""},"scripts":{"new":""}})")},
       {.runtimes = {"node"}, .commands = from("package.json", {"new"}), .source_files = {"package.json"}}},
      {"scripts not an object", {file("package.json", R"({"scripts":["a"]})")},
       {.runtimes = {"node"}, .source_files = {"package.json"}}},
      {"packageManager before its version; no lock file tested",
       {file("package.json", R"({"packageManager":"pnpm@9.1.0"})"), file("yarn.lock", "")},
       {.package_manager = "pnpm", .runtimes = {"node"}, .source_files = {"package.json"}}},
      {"packageManager without a version is taken whole",
       {file("package.json", R"({"packageManager":"yarn"})"), file("package-lock.json", "{}")},
       {.package_manager = "yarn", .runtimes = {"node"}, .source_files = {"package.json"}}},
      {"an empty packageManager stops the lock files and Cargo.lock",
       {file("package.json", R"({"packageManager":""})"), file("pnpm-lock.yaml", ""), file("Cargo.lock", "")},
       {.package_manager = "", .runtimes = {"node"}, .source_files = {"package.json"}}},
      {"the last packageManager counts",
       {file("package.json", R"({"packageManager":"npm@1","packageManager":"bun@1.1"})")},
       {.package_manager = "bun", .runtimes = {"node"}, .source_files = {"package.json"}}},
      {"a packageManager that is no string leaves the lock files",
       {file("package.json", R"({"packageManager":7})"), file("yarn.lock", ""), file("bun.lockb", "")},
       {.package_manager = "yarn", .runtimes = {"node"}, .source_files = {"package.json", "yarn.lock"}}},
      {"labels in label order, then node",
       {file("package.json", R"({"dependencies":{"vite":"5","react":"18"},"devDependencies":{"typescript":"5"}})")},
       {.runtimes = {"typescript", "vite", "react", "node"}, .source_files = {"package.json"}}},
      {"51 dependency keys: the last one is not looked at",
       {file("package.json", "{" + dependencies("dependencies", 50, "vite") + "}")},
       {.runtimes = {"node"}, .source_files = {"package.json"}}},
      {"50 dependency keys: all are looked at",
       {file("package.json", "{" + dependencies("dependencies", 49, "vite") + "}")},
       {.runtimes = {"vite", "node"}, .source_files = {"package.json"}}},
      {"devDependencies have 50 keys of their own",
       {file("package.json",
             "{" + dependencies("dependencies", 50, "react") + "," + dependencies("devDependencies", 49, "tauri") +
                 "}")},
       {.runtimes = {"tauri", "node"}, .source_files = {"package.json"}}},
      {"dependencies not an object", {file("package.json", R"({"dependencies":["vite"],"devDependencies":"vite"})")},
       {.runtimes = {"node"}, .source_files = {"package.json"}}},
      {"a manifest of the size limit is read",
       {file("package.json", manifest_of_size(kMaxMarkerBytes))},
       {.runtimes = {"node"}, .commands = from("package.json", {"build"}), .source_files = {"package.json"}}},
      {"a manifest over the size limit still gives node",
       {file("package.json", manifest_of_size(kMaxMarkerBytes + 1))},
       {.runtimes = {"node"}}},
      {"a manifest with a byte-order mark is listed, a lock file gives the manager",
       {file("package.json", "\xEF\xBB\xBF{\"scripts\":{\"a\":\"\"},\"packageManager\":\"yarn\"}"),
        file("package-lock.json", "")},
       {.package_manager = "npm", .runtimes = {"node"}, .source_files = {"package.json", "package-lock.json"}}},
      {"a manifest that is no object", {file("package.json", "[1]")},
       {.runtimes = {"node"}, .source_files = {"package.json"}}},
      {"a manifest that is not UTF-8", {file("package.json", "{\"scripts\":{\"\xff\":\"\"}}")},
       {.runtimes = {"node"}}},
      {"Cargo.lock with package-lock.json", {file("Cargo.lock", ""), file("package-lock.json", "")},
       {.package_manager = "npm", .source_files = {"package-lock.json"}}},
      {"Cargo.lock alone is never listed", {file("Cargo.lock", "")}, {.package_manager = "cargo"}},
      {"Cargo.toml with Cargo.lock", {file("Cargo.toml", ""), file("Cargo.lock", "")},
       {.package_manager = "cargo", .runtimes = {"rust"}, .source_files = {"Cargo.toml"}}},
      {"pyproject.toml wins over requirements.txt", {file("requirements.txt", ""), file("pyproject.toml", "")},
       {.runtimes = {"python"}, .source_files = {"pyproject.toml"}}},
      {"requirements.txt alone", {file("requirements.txt", "")},
       {.runtimes = {"python"}, .source_files = {"requirements.txt"}}},
      {"every runtime marker in order",
       {file("go.mod", ""), file("requirements.txt", ""), file("Cargo.toml", ""), file("package.json", "{}")},
       {.runtimes = {"node", "rust", "python", "go"},
        .source_files = {"package.json", "Cargo.toml", "requirements.txt", "go.mod"}}},
      {"Makefile targets",
       {file("Makefile", "build: dep\ntest:\n.PHONY: x\nx := 1\ny = a:b\n\tbuild: recipe\na b:\n# c:\n\n:\n  \t:\n")},
       {.commands = from("Makefile", {"build", "test"}), .source_files = {"Makefile"}}},
      {"Makefile targets trimmed, CR dropped, last line without a line feed",
       {file("Makefile", "  lint\u3000:\r\nall:")},
       {.commands = from("Makefile", {"lint", "all"}), .source_files = {"Makefile"}}},
      {"Makefile repeats and script names are each listed",
       {file("package.json", R"({"scripts":{"test":""}})"), file("Makefile", "test:\nbuild:\ntest: build\n")},
       {.runtimes = {"node"},
        .commands = {{"test", "package.json"}, {"test", "Makefile"}, {"build", "Makefile"}, {"test", "Makefile"}},
        .source_files = {"package.json", "Makefile"}}},
      {"compose services and ports", {file("docker-compose.yml", kComposeWebDb)},
       {.services = {"web", "db"}, .ports = {"8080:80", "5432"}, .source_files = {"docker-compose.yml"}}},
      {"compose with a byte order mark in front",
       {file("compose.yaml", "\xEF\xBB\xBFname: shop\n" + std::string(kComposeWebDb))},
       {.services = {"web", "db"}, .ports = {"8080:80", "5432"}, .source_files = {"compose.yaml"}}},
      {"compose ports lists end where they should", {file("compose.yml", kComposeListEnds)},
       {.services = {"web", "api", "worker", "cache"},
        .ports = {"1:1", "2:2", "3:3", "4:4", "6:6"},
        .source_files = {"compose.yml"}}},
      {"compose ports entries: quotes stripped at the ends, an empty entry kept",
       {file("compose.yaml", "x:\n  ports:\n    -   \"\"a\"b\"  \n    - \n    - \"\"\n    -  x\r\n  ports: [1]\n")},
       {.ports = {"a\"b", "", "", "x"}, .source_files = {"compose.yaml"}}},
      {"two compose files with the same services",
       {file("docker-compose.yml", kComposeWebDb), file("compose.yaml", kComposeWebDb)},
       {.services = {"web", "db", "web", "db"},
        .ports = {"8080:80", "5432", "8080:80", "5432"},
        .source_files = {"docker-compose.yml", "compose.yaml"}}},
      {"compose keys that are no strings, and a tagged services mapping",
       {file("docker-compose.yaml", "services: !custom\n  8080:\n    image: a\n  \"8081\": {}\n  null: {}\n  web: {}\n")},
       {.services = {"8081", "web"}, .source_files = {"docker-compose.yaml"}}},
      {"a repeated services key counts with its last value",
       {file("compose.yml", "services:\n  old: {}\nservices:\n  new: {}\n")},
       {.services = {"new"}, .source_files = {"compose.yml"}}},
      {"compose services not a mapping", {file("compose.yml", "services:\n  - web\n")},
       {.source_files = {"compose.yml"}}},
      {"compose with a syntax error still gives its ports",
       {file("compose.yml", "services:\n  web:\n    ports:\n      - 80:80\n  [broken\n")},
       {.ports = {"80:80"}, .source_files = {"compose.yml"}}},
      {"compose with a second document gives no services",
       {file("compose.yml", "services:\n  web:\n    ports:\n      - 80:80\n---\nx: 1\n")},
       {.ports = {"80:80"}, .source_files = {"compose.yml"}}},
      {"example variable names",
       {file(".env.example", "A=1\n#B=2\n  A = 3\nC\nD=\n = 4\n\t# E=5\n")},
       {.env_var_names = {"A", "D"}, .source_files = {".env.example"}}},
      {"variable names across the three files, first seen order",
       {file(".env.template", "Z=1\nexport X=1\n"), file(".env.sample", "B=1\r\nZ=2\r\n"),
        file(".env.example", "Z=0")},
       {.env_var_names = {"Z", "B", "export X"}, .source_files = {".env.example", ".env.sample", ".env.template"}}},
      {"an example file that is a folder or too large is listed without names",
       {folder(".env.example"), file(".env.sample", "A=1\n" + big)},
       {.source_files = {".env.example", ".env.sample"}}},
      {"a Makefile link gives nothing", {file("real.mk", "build:\n"), link("Makefile", "real.mk")}, {}},
      {"a compose link is listed without services or ports",
       {file("real.yml", kComposeWebDb), link("docker-compose.yml", "real.yml")},
       {.source_files = {"docker-compose.yml"}}},
      {"a FIFO named Makefile gives nothing", {fifo("Makefile")}, {}},
      {"a FIFO named package.json still gives node", {fifo("package.json")}, {.runtimes = {"node"}}},
      {"a folder named Makefile gives nothing", {folder("Makefile")}, {}},
      {"a dangling link is missing", {link("Cargo.toml", "nowhere"), link("pnpm-lock.yaml", "nowhere")}, {}},
      {"a folder or a link to one counts for existence",
       {folder("Cargo.toml"), folder("real"), link("go.mod", "real"), link("yarn.lock", "real")},
       {.package_manager = "yarn", .runtimes = {"rust", "go"}, .source_files = {"yarn.lock", "Cargo.toml", "go.mod"}}},
  };
}

TEST(EnvironmentScan, FixtureFolders) {
  testing::TempDir tmp("mirl-env-scan");
  ASSERT_FALSE(tmp.path().empty());
  int n = 0;
  for (const Case& c : cases()) {
    const fs::path root = tmp.path() / std::to_string(n++);
    if (c.name != "missing root") build(root, c.entries);
    EXPECT_EQ(observe_environment(root), c.want) << c.name;
  }
}

TEST(EnvironmentScan, ReadSmallRegularFileChecksWhatWasOpened) {
  testing::TempDir tmp("mirl-env-read");
  const fs::path& d = tmp.path();
  build(d, {file("ok", "中文\n"), file("empty", ""), file("bad", "\xC0\xAF"), file("big", std::string(kMaxMarkerBytes + 1, 'a')),
            file("max", std::string(kMaxMarkerBytes, 'a')), link("link", "ok"), folder("dir"), fifo("pipe")});
  EXPECT_EQ(read_small_regular_file(d / "ok"), "中文\n");
  EXPECT_EQ(read_small_regular_file(d / "empty"), "");
  EXPECT_EQ(read_small_regular_file(d / "max"), std::string(kMaxMarkerBytes, 'a'));
  for (const char* none : {"bad", "big", "link", "dir", "pipe", "missing"}) {
    EXPECT_EQ(read_small_regular_file(d / none), std::nullopt) << none;
  }
}

// A web project's root as one is usually laid out.
TEST(EnvironmentScan, WebProjectRoot) {
  std::string deps;
  for (int i = 0; i < 45; ++i) deps += "\"@scope/pkg-" + std::to_string(i) + "\": \"^1.0.0\",\n    ";
  std::string dev_deps;
  for (int i = 0; i < 13; ++i) dev_deps += "\"eslint-plugin-" + std::to_string(i) + "\": \"^2.0.0\",\n    ";
  const std::string manifest = R"({
  "name": "shop-web",
  "private": true,
  "scripts": {
    "dev": "vite",
    "build": "tsc -b && vite build",
    "preview": "vite preview",
    "lint": "eslint .",
    "format": "prettier --write .",
    "test": "vitest",
    "test:e2e": "playwright test",
    "typecheck": "tsc --noEmit",
    "storybook": "storybook dev -p 6006",
    "db:migrate": "prisma migrate dev",
    "db:seed": "tsx prisma/seed.ts",
    "prepare": "husky"
  },
  "dependencies": {
    )" + deps + R"("react": "^18.3.1",
    "react-dom": "^18.3.1"
  },
  "devDependencies": {
    )" + dev_deps + R"("typescript": "^5.4.0",
    "vite": "^5.2.0"
  }
}
)";
  const std::string makefile =
      "# Developer shortcuts\n"
      "SHELL := /bin/bash\n"
      "COMPOSE ?= docker compose\n"
      "\n"
      ".PHONY: up down test clean\n"
      "\n"
      "up:\n"
      "\t$(COMPOSE) up -d\n"
      "\n"
      "down:\n"
      "\t$(COMPOSE) down\n"
      "\n"
      "test: up\n"
      "\tpnpm test\n"
      "\n"
      "clean:\n"
      "\trm -rf dist node_modules\n";
  const std::string compose =
      "# Local services for development\n"
      "services:\n"
      "  web:\n"
      "    build: .\n"
      "    ports:\n"
      "      - \"5173:5173\"   # vite\n"
      "    depends_on:\n"
      "      - db\n"
      "  db:\n"
      "    image: postgres:16\n"
      "    environment:\n"
      "      POSTGRES_PASSWORD: example\n"
      "    ports:\n"
      "      - 5432:5432\n"
      "    volumes:\n"
      "      - pgdata:/var/lib/postgresql/data\n"
      "  cache:\n"
      "    image: redis:7\n"
      "    ports:\n"
      "      - target: 6379\n"
      "        published: 6379\n"
      "        protocol: tcp\n"
      "\n"
      "volumes:\n"
      "  pgdata:\n";
  const std::string env =
      "# Copy to .env and fill in\n"
      "DATABASE_URL=postgres://postgres:example@localhost:5432/shop\n"
      "REDIS_URL=redis://localhost:6379\n"
      "\n"
      "# Third-party keys\n"
      "STRIPE_SECRET_KEY=\n"
      "VITE_API_BASE=http://localhost:3000\n";

  testing::TempDir tmp("mirl-env-web");
  build(tmp.path(), {file("package.json", manifest), file("pnpm-lock.yaml", "lockfileVersion: '9.0'\n"),
                     file("Makefile", makefile), file("docker-compose.yml", compose), file(".env.example", env),
                     folder("src"), folder("node_modules")});

  const ObservedEnvironment want{
      .package_manager = "pnpm",
      .runtimes = {"typescript", "vite", "react", "node"},
      .commands = {{"build", "package.json"},
                   {"db:migrate", "package.json"},
                   {"db:seed", "package.json"},
                   {"dev", "package.json"},
                   {"format", "package.json"},
                   {"lint", "package.json"},
                   {"prepare", "package.json"},
                   {"preview", "package.json"},
                   {"storybook", "package.json"},
                   {"test", "package.json"},
                   {"test:e2e", "package.json"},
                   {"typecheck", "package.json"},
                   {"up", "Makefile"},
                   {"down", "Makefile"},
                   {"test", "Makefile"},
                   {"clean", "Makefile"}},
      .services = {"web", "db", "cache"},
      // The comment stays with a short entry; a long entry's first key is taken
      // and its next key ends the list.
      .ports = {"5173:5173\"   # vite", "5432:5432", "target: 6379"},
      .env_var_names = {"DATABASE_URL", "REDIS_URL", "STRIPE_SECRET_KEY", "VITE_API_BASE"},
      .source_files = {"package.json", "pnpm-lock.yaml", "Makefile", "docker-compose.yml", ".env.example"},
  };
  EXPECT_EQ(observe_environment(tmp.path()), want);
}

// Aliases that would expand to about 10^9 nodes: the YAML reader's node cap
// refuses the document early, so there are no services, the line scan still
// finds the ports, and the scan stays quick.
TEST(EnvironmentScan, ComposeAliasBombIsCheap) {
  std::string bomb = "x-a: &a [\"x\",\"x\",\"x\",\"x\",\"x\",\"x\",\"x\",\"x\",\"x\",\"x\"]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    const char prev = static_cast<char>(c - 1);
    bomb += std::string("x-") + c + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? "," : "") + "*" + prev;
    bomb += "]\n";
  }
  bomb += "services:\n  web:\n    ports:\n      - \"80:80\"\n    x: *i\n";
  ASSERT_LT(bomb.size(), 1200u);

  testing::TempDir tmp("mirl-env-bomb");
  build(tmp.path(), {file("compose.yaml", bomb)});
  const auto t0 = std::chrono::steady_clock::now();
  const ObservedEnvironment got = observe_environment(tmp.path());
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(got, (ObservedEnvironment{.ports = {"80:80"}, .source_files = {"compose.yaml"}}));
  // The 100 ms figure is measured by the benchmark; this bound only catches an
  // expansion that is not cut short.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

}  // namespace
}  // namespace mirl::project_environment
