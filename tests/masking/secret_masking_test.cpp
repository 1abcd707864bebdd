// Secrets hidden in command lines: on the boundaries of a known argument vector, and by
// patterns in a text whose arguments are not known; flags, headers, URLs and assignments, and
// the near misses that must stay readable.
#include "masking/secret_masking.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

const std::string M = "--api-key \u2022\u2022\u2022";
const std::string H = "\u2022\u2022\u2022";

TEST(MaskText, HidesSecretFlagValues) {
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        // The listed names, blank-separated, any case.
        {"serve --token abc", "serve " + M},
        {"serve --Password hunter2 --port 80", "serve " + M + " --port 80"},
        {"x --API_KEY sk-1", "x " + M},
        {"x --api-key sk-1 --apikey sk-2 --api_key sk-3", "x " + M + " " + M + " " + M},
        {"x --secret s --auth a --key k", "x " + M + " " + M + " " + M},
        {"x --token\tabc", "x " + M},
        {"x --token    abc", "x " + M},
        // Joined with "=".
        {"x --token=abc", "x " + M},
        {"x --API_KEY=abc y", "x " + M + " y"},
        {"x --password=p=q", "x " + M},
        // Names ending in a listed word after "-", "_" or ".".
        {"x --hf-token x", "x " + M},
        {"x --auth-token=x", "x " + M},
        {"x --openai-api-key x", "x " + M},
        {"x --db_password x", "x " + M},
        {"x --ServerApp.token=x", "x " + M},
        {"x --NotebookApp.password=sha1:ab", "x " + M},
        {"x --my-app.db_secret s", "x " + M},
        {"x --h\xc3\xa9llo-token v", "x " + M},
        // Names that only contain a word, or have nothing to hide.
        {"x --max-tokens 512", "x --max-tokens 512"},
        {"x --key-file f", "x --key-file f"},
        {"x --tokenizer t", "x --tokenizer t"},
        {"x --password-file /etc/p", "x --password-file /etc/p"},
        {"x --monkey 1 --turkey=2", "x --monkey 1 --turkey=2"},
        {"x --authors a", "x --authors a"},
        // A flag that ends in a word but stands alone: the next flag is no value of it, and
        // its own secret is still found.
        {"x --no-auth --api-key V", "x --no-auth " + M},
        {"x --use-auth --token T --port 80", "x --use-auth " + M + " --port 80"},
        {"x --auth --port 80", "x --auth --port 80"},
        {"x --token=--dashed", "x " + M},
        {"x -token abc", "x -token abc"},
        {"x --token", "x --token"},
        {"x --token ", "x --token "},
        {"x --token=", "x --token="},
        {"x --hf-token", "x --hf-token"},
        {"", ""},
        {"python train.py", "python train.py"},
        // Two in a row, and text around them kept.
        {"a --token x --password y b", "a " + M + " " + M + " b"},
        {"caf\xc3\xa9 --token \xe2\x9c\x93 fin", "caf\xc3\xa9 " + M + " fin"},
        // Letters that fold to the listed words under full case folding: the Kelvin sign is
        // a "k", the long s an "s".
        {"x --\xe2\x84\xaa"
         "ey v",
         "x " + M},
        {"x --\xc5\xbf"
         "ecret v",
         "x " + M},
        {"x --TOKEN\nv", "x " + M},
    };
    for (const auto& c : cases) EXPECT_EQ(SecretMasking::maskText(c.before), c.after) << c.before;
}

// One word of over a million characters, as an argument area rewritten without its NULs reads,
// makes the search give up: what it could not search is hidden rather than shown as it is.
// ASCII text is searched by hand, which never gives up; outside ASCII the pattern searches.
TEST(MaskText, ALineTheSearchGivesUpOnIsHiddenFromTheFirstFlag) {
    std::string word = "--";
    for (int i = 0; i < 400000; ++i) word += "ab_";
    EXPECT_EQ(SecretMasking::maskText("/opt/lab/s\u00e9rver " + word + " --token tk-1"),
              "/opt/lab/s\u00e9rver " + M);
    EXPECT_EQ(SecretMasking::maskText("/opt/lab/server " + word + " --token tk-1"),
              "/opt/lab/server " + word + " " + M);
}

// The hand search of ASCII text against the pattern itself, on lines made of the pieces the
// pattern turns on: dashes, separators, secret words and near misses in mixed case, "=", every
// ASCII blank and the control bytes next to them, which are no blanks.
TEST(MaskText, TheHandSearchOfAsciiAgreesWithThePattern) {
    const std::string pieces[] = {
        "--",     "-",      "_",      ".",    "=",      " ",       "\t",      "\n",     "\v",
        "\f",     "\r",     "\x1c",   "\x1f", "x",      "9",       "key",     "KEY",    "Token",
        "toke",   "auth",   "aUtH",   "api",  "apikey", "api_key", "api-key", "secret", "passWord",
        "tokens", "monkey", "--port", "=--",  "a.b",    "\x7f",    "\x01"};
    const std::size_t count = std::size(pieces);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        const std::size_t length = 1 + next() % 14;
        for (std::size_t i = 0; i < length; ++i) line += pieces[next() % count];
        const auto byPattern = SecretMasking::detail::maskFlagValuesByPattern(line);
        ASSERT_TRUE(byPattern) << line;
        ASSERT_EQ(SecretMasking::detail::maskFlagValues(line), *byPattern) << line;
    }
}

// The value is the next argument, whatever it holds: blanks, leading dashes, another flag.
TEST(MaskArguments, AFlagHidesTheWholeNextArgument) {
    struct Case {
        std::vector<std::string> argv;
        std::string after;
    };
    const Case cases[] = {
        {{"serve", "--password", "two words SECRETtail"}, "serve " + M},
        {{"x", "--token", "--SECRETtail"}, "x " + M},
        {{"x", "--api-key=two words SECRETtail"}, "x " + M},
        {{"x", "--password=p=q"}, "x " + M},
        // The hidden argument is still read as a flag, and hides the one after it in turn.
        {{"x", "--no-auth", "--api-key", "V"}, "x " + M},
        {{"x", "--no-auth", "--hf-token", "V", "--port", "80"}, "x " + M + " --port 80"},
        {{"x", "--auth", "--port", "80"}, "x " + M + " 80"},
        {{"x", "--token", "--token=abc", "next"}, "x " + M + " next"},
        // Blanks only are no value anybody means: the argument after them is hidden too.
        {{"x", "--hf-token", "\n", "SECRET"}, "x " + M},
        {{"x", "--token", "", "SECRET", "y"}, "x " + M + " y"},
        {{"x", "--token ", "SECRET"}, "x " + M},
        // A flag at the end of an argument that holds more.
        {{"worker --token", "SECRET"}, "worker " + M},
        {{"x", "a=--db_password", "SECRET"}, "x a=" + M},
        {{"x", "---token", "SECRET"}, "x -" + M},
        // Names and their case, as in a text.
        {{"x", "--hf-token", "hf_abc", "--api-key=sk"}, "x " + M + " " + M},
        {{"x", "--TOKEN", "v", "--ServerApp.token=t", "--db_password", "p"},
         "x " + M + " " + M + " " + M},
        {{"x", "--h\xc3\xa9llo-token", "v"}, "x " + M},
        {{"x",
          "--\xe2\x84\xaa"
          "ey",
          "v"},
         "x " + M},
        {{"x",
          "--paß"
          "word",
          "v"},
         "x " + M},
        // Nothing to hide.
        {{"x", "--token"}, "x --token"},
        {{"x", "--token="}, "x --token="},
        {{"x", "-token", "abc"}, "x -token abc"},
        {{"x", "--max-tokens", "512", "--tokenizer", "t", "--key-file", "f"},
         "x --max-tokens 512 --tokenizer t --key-file f"},
        {{"x", "--password-file", "/etc/p", "--authors", "a"},
         "x --password-file /etc/p --authors a"},
        {{"x", "--max-tokens=512", "--hf_token_file=f"}, "x --max-tokens=512 --hf_token_file=f"},
        {{"python", "train.py", "", "--epochs", "3"}, "python train.py  --epochs 3"},
        {{}, ""},
        // One argument holding a whole command line: the text's patterns find its secrets.
        {{"python3 -m vllm --api-key sk-1 --port 8000"}, "python3 -m vllm " + M + " --port 8000"},
        {{"sh", "-c", "curl --token abc https://x"}, "sh -c curl " + M + " https://x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecretMasking::maskArguments(c.argv), c.after)
            << platform::text::join(c.argv, "|");
}

// Headers, passwords in URLs and secret-named assignments, through both doors: as an argument
// vector, and as the same words joined into one text whose arguments are not known.
TEST(MaskArguments, HidesHeadersUrlPasswordsAndAssignments) {
    struct Case {
        std::vector<std::string> argv;
        std::string arguments, text;
    };
    const Case cases[] = {
        // Authorization headers, after -H or inside one argument, any case; the scheme shows.
        {{"curl", "-H", "Authorization: Bearer eyJ.e30.sig", "https://api.example.com/v1"},
         "curl -H Authorization: Bearer " + H + " https://api.example.com/v1",
         "curl -H Authorization: Bearer " + H},
        {{"curl", "-H", "authorization:Basic dXNlcjpwYXNz"},
         "curl -H authorization:Basic " + H,
         "curl -H authorization:Basic " + H},
        {{"curl", "--header=Proxy-Authorization: Basic dXNlcjpwYXNz"},
         "curl --header=Proxy-Authorization: Basic " + H,
         "curl --header=Proxy-Authorization: Basic " + H},
        {{"curl", "-HAUTHORIZATION: bearer tok", "-s"},
         "curl -HAUTHORIZATION: bearer " + H + " -s",
         "curl -HAUTHORIZATION: bearer " + H},
        {{"curl", "-H", "Authorization: Token abc def"},
         "curl -H Authorization: " + H,
         "curl -H Authorization: " + H},
        {{"x", "--headers={\"Authorization\": \"Bearer abc\"}"},
         "x --headers={\"Authorization\": \"Bearer " + H,
         "x --headers={\"Authorization\": \"Bearer " + H},
        // Passwords in URLs; the last "@" of the authority ends the user part.
        {{"psql", "postgres://app:hunter2@db:5432/app"},
         "psql postgres://app:" + H + "@db:5432/app",
         "psql postgres://app:" + H + "@db:5432/app"},
        {{"x", "--db=mysql+pymysql://root:p@ss@host/db"},
         "x --db=mysql+pymysql://root:" + H + "@host/db",
         "x --db=mysql+pymysql://root:" + H + "@host/db"},
        {{"x", "redis://:s3cret@cache:6379", "https://u:p@a https://v:q@b"},
         "x redis://:" + H + "@cache:6379 https://u:" + H + "@a https://v:" + H + "@b",
         "x redis://:" + H + "@cache:6379 https://u:" + H + "@a https://v:" + H + "@b"},
        // Assignments whose name holds a secret word, after env or sudo, dotted, or appended
        // from the environment to an argument area that lost its last NUL.
        {{"env", "HF_TOKEN=hf_abc", "OPENAI_API_KEY=sk-1", "python", "serve.py"},
         "env HF_TOKEN=" + H + " OPENAI_API_KEY=" + H + " python serve.py",
         "env HF_TOKEN=" + H + " OPENAI_API_KEY=" + H + " python serve.py"},
        {{"sudo", "DB_PASSWORD=two words", "app"},
         "sudo DB_PASSWORD=" + H + " app",
         "sudo DB_PASSWORD=" + H + " words app"},
        {{"worker: idle", "AWS_SECRET_ACCESS_KEY=abc", "MYSQL_PASSWD=p"},
         "worker: idle AWS_SECRET_ACCESS_KEY=" + H + " MYSQL_PASSWD=" + H,
         "worker: idle AWS_SECRET_ACCESS_KEY=" + H + " MYSQL_PASSWD=" + H},
        {{"/opt/lab/serveHF_TOKEN=hf_abc"},
         "/opt/lab/serveHF_TOKEN=" + H,
         "/opt/lab/serveHF_TOKEN=" + H},
        {{"spark-submit", "--conf", "spark.hadoop.fs.s3a.secret.key=XYZ"},
         "spark-submit --conf spark.hadoop.fs.s3a.secret.key=" + H,
         "spark-submit --conf spark.hadoop.fs.s3a.secret.key=" + H},
        {{"java", "-Ddb.password=p", "-jar", "a.jar"},
         "java -Ddb.password=" + H + " -jar a.jar",
         "java -Ddb.password=" + H + " -jar a.jar"},
        {{"docker", "run", "--env=hf_token=abc", "img"},
         "docker run --env=hf_token=" + H + " img",
         "docker run --env=hf_token=" + H + " img"},
    };
    for (const auto& c : cases) {
        const std::string joined = platform::text::join(c.argv, " ");
        EXPECT_EQ(SecretMasking::maskArguments(c.argv), c.arguments) << joined;
        EXPECT_EQ(SecretMasking::maskText(joined), c.text) << joined;
    }
}

// What only looks like one of the secret forms stays as it is, through both doors.
TEST(MaskArguments, NearMissesStayReadable) {
    const std::vector<std::vector<std::string>> lines = {
        {"x", "--max-tokens", "512"},
        {"x", "--tokenizer", "x"},
        {"x", "--key-file", "f"},
        {"x", "--password-store=basic", "--disable-features=PasswordManager"},
        {"env", "KEYBOARD=us", "TOKENIZERS_PARALLELISM=false", "SSH_AUTH_SOCK=/run/a"},
        {"env", "PWD=/home/me", "MONKEY=1", "HF_TOKEN=", "KEYS=a,b"},
        {"x", "https://host/path", "https://user@host/", "https://host:8080/a@b?to=c@d"},
        {"git", "clone", "ssh://git@example.com:22/r.git", "x://:@h"},
        {"x", "--authorization-mode", "rbac"},
        {"x", "Authorization:"},
        {"/usr/lib/xorg/Xorg", "vt2", "-auth", "/run/user/1000/gdm/Xauthority"},
    };
    for (const auto& argv : lines) {
        const std::string joined = platform::text::join(argv, " ");
        EXPECT_EQ(SecretMasking::maskArguments(argv), joined);
        EXPECT_EQ(SecretMasking::maskText(joined), joined);
    }
}

}  // namespace

namespace {

// A stand-in of `n` characters for a token's random part, of the characters the format allows.
std::string fill(std::size_t n, std::string_view chars = "Qx7Lm2Vz9KcR4tWb8NpJ") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += chars[i % chars.size()];
    return out;
}

struct ArgumentCase {
    std::vector<std::string> argv;
    std::string after;
};

void expectArguments(const std::vector<ArgumentCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(SecretMasking::maskArguments(c.argv), c.after)
            << platform::text::join(c.argv, "|");
}

// Both doors: the vector, and the same words joined into one text.
void expectBothDoors(const std::vector<ArgumentCase>& cases) {
    for (const auto& c : cases) {
        const std::string joined = platform::text::join(c.argv, " ");
        EXPECT_EQ(SecretMasking::maskArguments(c.argv), c.after) << joined;
        EXPECT_EQ(SecretMasking::maskText(joined), c.after) << joined;
    }
}

void expectReadable(const std::vector<std::vector<std::string>>& lines) {
    for (const auto& argv : lines) {
        const std::string joined = platform::text::join(argv, " ");
        EXPECT_EQ(SecretMasking::maskArguments(argv), joined);
        EXPECT_EQ(SecretMasking::maskText(joined), joined);
    }
}

// The password and key options of the well-known clients, where those clients run: first, after
// wrappers, after a shell's separator, or inside one argument or a title.
TEST(MaskArguments, ClientPasswordOptions) {
    expectArguments({
        {{"sshpass", "-p", "PW", "ssh", "-p", "22", "host"}, "sshpass -p " + H + " ssh -p 22 host"},
        {{"sshpass", "-pPW", "ssh", "host"}, "sshpass -p" + H + " ssh host"},
        // An option where sshpass's own takes its value is not that value: it is read itself.
        {{"sshpass", "-f", "-password", "PW", "ssh", "host"},
         "sshpass -f -password " + H + " ssh host"},
        {{"mysql", "-u", "root", "-pPW", "db"}, "mysql -u root -p" + H + " db"},
        {{"/usr/bin/mysql", "-p", "PW"}, "/usr/bin/mysql -p " + H},
        {{"sudo", "-u", "admin", "mysqldump", "-pPW", "db"},
         "sudo -u admin mysqldump -p" + H + " db"},
        {{"env", "LANG=C", "mariadb", "-p", "PW"}, "env LANG=C mariadb -p " + H},
        {{"redis-cli", "-h", "cache", "-a", "PW", "ping"}, "redis-cli -h cache -a " + H + " ping"},
        {{"curl", "-u", "user:PW", "https://x"}, "curl -u user:" + H + " https://x"},
        {{"curl", "--user", "user:PW"}, "curl --user user:" + H},
        {{"curl", "--user=user:PW", "-uother:PW2"}, "curl --user=user:" + H + " -uother:" + H},
        {{"mongosh", "-u", "admin", "-p", "PW"}, "mongosh -u admin -p " + H},
        {{"ldapsearch", "-x", "-D", "cn=admin", "-w", "PW", "-b", "dc=x"},
         "ldapsearch -x -D cn=admin -w " + H + " -b dc=x"},
        {{"smbclient", "//srv/share", "-U", "user%PW"}, "smbclient //srv/share -U user%" + H},
        {{"openssl", "enc", "-aes-256-cbc", "-pass", "pass:PW", "-in", "f"},
         "openssl enc -aes-256-cbc -pass pass:" + H + " -in f"},
        {{"openssl", "rsa", "-passin", "pass:PW", "-passout", "env:OUT"},
         "openssl rsa -passin pass:" + H + " -passout env:OUT"},
        {{"mosquitto_pub", "-u", "me", "-P", "PW", "-t", "a"},
         "mosquitto_pub -u me -P " + H + " -t a"},
        {{"xfreerdp", "/u:me", "/p:PW", "/v:host"}, "xfreerdp /u:me /p:" + H + " /v:host"},
        // The one-dash Java style of any program.
        {{"java", "-jar", "tool.jar", "-password", "PW"}, "java -jar tool.jar -password " + H},
        {{"keytool", "-list", "-storepass", "PW", "-keystore", "k.jks"},
         "keytool -list -storepass " + H + " -keystore k.jks"},
        // Inside one argument, and after a shell's separator there.
        {{"sh", "-c", "mysql -uroot -pPW db"}, "sh -c mysql -uroot -p" + H + " db"},
        {{"bash", "-c", "cd /srv && redis-cli -a PW info"},
         "bash -c cd /srv && redis-cli -a " + H + " info"},
        {{"mysql -uroot -pPW db"}, "mysql -uroot -p" + H + " db"},
    });
    // Elsewhere "-p" is a port and "-u" a user, and a password option without a value asks.
    expectReadable({
        {"python3", "-m", "http.server", "-p", "8000"},
        {"ssh", "-p", "22", "host"},
        {"sshpass", "-f", "/run/pw", "ssh", "-p", "22", "host"},
        {"iperf3", "-c", "host", "-p", "5201", "-u"},
        {"docker", "run", "-p", "8080:80", "img"},
        {"python", "serve.py", "--db", "mysql", "-p", "5432"},
        {"echo", "mysql", "-pX"},
        {"mysql", "-u", "root", "-p"},
        {"mysql", "-p", "-u", "root"},
        {"curl", "-u", "user", "https://x"},
        {"openssl", "rsa", "-passin", "env:KEYPASS", "-passout", "file:/run/k"},
        {"java", "-password"},
    });
}

// Names that say their value is a secret without a separate secret word.
TEST(MaskArguments, SecretEnvironmentNames) {
    expectBothDoors({
        {{"env", "PGPASSWORD=pw", "psql"}, "env PGPASSWORD=" + H + " psql"},
        {{"env", "MYSQL_PWD=pw", "DB_PASS=p2", "GPG_PASSPHRASE=p3"},
         "env MYSQL_PWD=" + H + " DB_PASS=" + H + " GPG_PASSPHRASE=" + H},
        {{"env", "GOOGLE_APPLICATION_CREDENTIALS=/k.json", "GITHUB_PAT=x", "app"},
         "env GOOGLE_APPLICATION_CREDENTIALS=" + H + " GITHUB_PAT=" + H + " app"},
        {{"env", "RABBITMQ_ERLANG_COOKIE=c", "YT_SESSION=s", "SSHPASS=p"},
         "env RABBITMQ_ERLANG_COOKIE=" + H + " YT_SESSION=" + H + " SSHPASS=" + H},
        {{"java", "-Djavax.net.ssl.keyStorePassword=pw", "-jar", "a.jar"},
         "java -Djavax.net.ssl.keyStorePassword=" + H + " -jar a.jar"},
    });
    expectReadable({
        {"env", "PWD=/home/me", "OLDPWD=/tmp", "DESKTOP_SESSION=plasma"},
        {"env", "XDG_SESSION_TYPE=wayland", "SESSION=main", "PAT=me", "BYPASS=1"},
        {"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "PASSENGER_ENV=x"},
        {"env", "PATH=/usr/bin", "COMPASS_HOME=/opt/c", "XAUTHORITY=/run/x"},
    });
}

// Long flags ending in the other secret words, and a value after ":".
TEST(MaskArguments, LongFlagsOfTheOtherSecretWords) {
    expectBothDoors({
        {{"x", "--db-pass", "pw", "--passwd", "p2"}, "x " + M + " " + M},
        {{"x", "--passphrase", "p", "--gpg-passphrase=q"}, "x " + M + " " + M},
        {{"x", "--credentials", "c", "--aws-credential", "d"}, "x " + M + " " + M},
        {{"x", "--cookie", "sid=1", "--session-id", "s", "--session_id=t"},
         "x " + M + " " + M + " " + M},
        {{"x", "--api-key:sk1", "--port", "80"}, "x " + M + " --port 80"},
    });
    expectReadable({
        {"yt-dlp", "--cookies", "cookies.txt", "--cookie-jar", "j"},
        {"x", "--session-name", "a", "--bypass", "1", "--passes", "3"},
        {"x", "--credentials-file", "f", "--pass-through", "y", "--compass", "n"},
        {"x", "--session", "main", "--identity", "i"},
    });
}

// Headers that carry keys, after -H or inside one argument: hidden to the end of it.
TEST(MaskArguments, KeyCarryingHeaders) {
    expectArguments({
        {{"curl", "-H", "X-Api-Key: abc", "https://x"}, "curl -H X-Api-Key: " + H + " https://x"},
        {{"curl", "-H", "api-key:abc"}, "curl -H api-key:" + H},
        {{"curl", "-H", "X-Auth-Token: t", "-H", "X-Vault-Token: s.abc"},
         "curl -H X-Auth-Token: " + H + " -H X-Vault-Token: " + H},
        {{"curl", "-H", "Cookie: sid=abc; theme=dark", "-s"}, "curl -H Cookie: " + H + " -s"},
        {{"curl", "-HX-Api-Key: abc", "--header=Set-Cookie: x=y"},
         "curl -HX-Api-Key: " + H + " --header=Set-Cookie: " + H},
        {{"curl", "--header", "PRIVATE-TOKEN: glx", "https://gitlab/api"},
         "curl --header PRIVATE-TOKEN: " + H + " https://gitlab/api"},
        {{"x", "--headers={\"X-Api-Key\": \"abc\"}"}, "x --headers={\"X-Api-Key\": \"" + H},
    });
    // In a title a value runs past the next blank: no rule that hides one word takes the word
    // that names it and leaves the value bare.
    for (const auto& [title, after] : std::vector<std::pair<std::string, std::string>>{
             {"worker --token Cookie: sid=V", "worker --api-key " + H + " " + H},
             {"worker --token Authorization: Bearer V", "worker --api-key " + H + " Bearer " + H},
             {"mysql -p password: V", "mysql -p " + H + " " + H},
             {"curl -u -password V", "curl -u -password " + H},
         })
        EXPECT_EQ(SecretMasking::maskText(title), after) << title;
    expectReadable({
        {"curl", "-H", "Content-Type: application/json", "-H", "Accept: */*"},
        {"curl", "-H", "X-Request-Id: 42", "-H", "User-Agent: curl/8"},
    });
}

// URLs whose user part is a token, and their secret query parameters, each to its "&".
TEST(MaskArguments, TokensInUrls) {
    const std::string ghp = "ghp_" + fill(36);
    const std::string hex = fill(40, "0123456789abcdef");
    const std::string mixed = fill(24);
    expectBothDoors({
        {{"git", "clone", "https://" + ghp + "@github.com/o/r.git"},
         "git clone https://" + H + "@github.com/o/r.git"},
        {{"git", "fetch", "https://" + hex + "@github.com/o/r"},
         "git fetch https://" + H + "@github.com/o/r"},
        {{"git", "push", "https://" + mixed + ":x-oauth-basic@github.com/o/r"},
         "git push https://" + H + ":" + H + "@github.com/o/r"},
        {{"curl", "https://h/p?access_token=abc&page=2"},
         "curl https://h/p?access_token=" + H + "&page=2"},
        {{"curl", "https://h/p?token=a&key=b&sig=c&signature=d&password=e#top"},
         "curl https://h/p?token=" + H + "&key=" + H + "&sig=" + H + "&signature=" + H +
             "&password=" + H + "#top"},
        {{"curl",
          "https://s3/b/o?X-Amz-Algorithm=AWS4&X-Amz-Credential=AK%2F2024&X-Amz-"
          "Signature=ab12&X-Amz-Expires=3600"},
         "curl https://s3/b/o?X-Amz-Algorithm=AWS4&X-Amz-Credential=" + H +
             "&X-Amz-Signature=" + H + "&X-Amz-Expires=3600"},
        {{"x", "https://app/cb#access_token=t&state=s"},
         "x https://app/cb#access_token=" + H + "&state=s"},
    });
    expectReadable({
        {"git", "clone", "ssh://git@github.com/o/r", "https://user@host/"},
        {"x", "https://jenkins-builder-2024@host/", "https://serviceaccount12345678@host/"},
        {"x", "https://h/p?page=2&sort=asc", "https://h/p?signed=1&q=token"},
    });
}

// JSON or YAML in one argument: the values of secret-named keys.
TEST(MaskArguments, SecretKeysOfJsonAndYaml) {
    expectBothDoors({
        {{"x", "--config", "{\"api_key\": \"abc\", \"model\": \"m\"}"},
         "x --config {\"api_key\": \"" + H + "\", \"model\": \"m\"}"},
        {{"x", "{'password': 'pw', 'user': 'me'}"}, "x {'password': '" + H + "', 'user': 'me'}"},
        {{"x", "{\"accessToken\":\"t\\\"q\",\"n\":1}"},
         "x {\"accessToken\":\"" + H + "\",\"n\":1}"},
        {{"x", "{\"auth\": {\"token\": \"t\"}}"}, "x {\"auth\": {\"token\": \"" + H + "\"}}"},
        {{"x", "{\"pin\": 1234, \"secret\": 5678}"}, "x {\"pin\": 1234, \"secret\": " + H + "}"},
        {{"x", "{user: me, password: pw, host: h}"}, "x {user: me, password: " + H + ", host: h}"},
    });
    expectArguments({
        {{"helm", "--set-yaml", "password: hunter2"}, "helm --set-yaml password: " + H},
        {{"x", "db:\n  password: hunter 2\n  host: db"},
         "x db:\n  password: " + H + "\n  host: db"},
    });
    expectReadable({
        {"x", "{\"max_tokens\": 512, \"model\": \"m\", \"tokenizer\": \"t\"}"},
        {"x", "host: db", "http://h:80/a", "sshd: me@pts/0"},
    });
}

// Tokens in the published formats of their issuers, wherever they stand; what only looks random
// stays, since naming and memory figures read model blobs, hashes, UUIDs and model ids.
TEST(MaskArguments, TokensThatStandAlone) {
    const std::string akia = "AKIA" + fill(16, "ABCDEFGHJKLMNPQRSTUVWXYZ234567");
    const std::string awsSecret = fill(40, "wJalrXUtnFEMIK7MDENGbPxRfiCY/+0123");
    const std::vector<std::string> tokens = {
        "ghp_" + fill(36),
        "github_pat_" + fill(22) + "_" + fill(59),
        "glpat-" + fill(20),
        "sk-ant-api03-" + fill(40) + "-" + fill(20),
        "sk-proj-" + fill(40),
        "sk-" + fill(48),
        "hf_" + fill(34, "qCwTXjtqRfQxstSVpLlAe"),
        akia,
        "AIza" + fill(35),
        "ya29." + fill(60),
        "xoxb-" + fill(12, "0123456789") + "-" + fill(13, "0123456789") + "-" + fill(24),
        "npm_" + fill(36),
        "pypi-AgEIcHlwaS5vcmc" + fill(60),
        "dckr_pat_" + fill(27),
        "sk_live_" + fill(24),
        "gsk_" + fill(52),
        "r8_" + fill(37),
        fill(10, "0123456789") + ":" + fill(35),
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0." + fill(43),
    };
    for (const std::string& token : tokens) {
        SCOPED_TRACE(token);
        expectBothDoors({
            {{"python", "serve.py", token}, "python serve.py " + H},
            {{"x", "--model-dir=/srv/" + token + "/m"}, "x --model-dir=/srv/" + H + "/m"},
            {{"x", "creds:" + token + ","}, "x creds:" + H + ","},
        });
    }
    // A cloud access key id with its secret, beside it or in the next argument.
    expectBothDoors({
        {{"tool", akia, awsSecret}, "tool " + H + " " + H},
        {{"tool", akia + ":" + awsSecret}, "tool " + H + ":" + H},
    });
    expectReadable({
        {"ollama", "runner", "--model", "/m/blobs/sha256-" + fill(64, "0123456789abcdef")},
        {"git", "checkout", fill(40, "0123456789abcdef"), "9fceb02"},
        {"x", "--run-id", "123e4567-e89b-12d3-a456-426614174000"},
        {"vllm", "serve", "meta-llama/Llama-3.1-8B-Instruct", "Qwen/Qwen2.5-7B-Instruct"},
        {"x", "hf_transfer", "sk-learn", "task-" + fill(40), "eyJhbGci", fill(24)},
        {"x", "--host", "127.0.0.1:8000", "1700000000:abc", "ASIAPACIFIC", akia + "X"},
        {"x", "ghp_" + fill(20), "AKIA" + fill(15, "ABCDEFGH")},
    });
}

}  // namespace
