// Writes the expected results of the URL parser as Node's built-in URL gives
// them: node lib/mirl-core/tests/tools/url_expectations.mjs > \
//   lib/mirl-core/tests/fixtures/url/expectations.json
// Each case is {input, base?} with "href", or "fail" (Node refuses it), or
// "other" (Node reads another scheme, which our parser refuses).
//
// Node 20 departs from the current URL Standard in three places, which
// url_test.cpp covers with the Standard's answers instead:
// - "^" in a path stays (the Standard now percent-encodes it): rewritten here;
// - a segment that starts with "." is not removed by a following ".." (a
//   written path keeps "." or ".." segments): such cases are left out;
// - the Bidi rule of UTS #46 is not applied ("a\u0663.test"): no such hosts here.

const bases = [
  "http://h.test/b/c/d?x#y",
  "https://s.test/a/b",
  "https://u:p@p.test:8443/dir/",
  "http://[::1]/x/y/",
  "http://10.0.0.1/",
];

const absolute = [
  // hosts
  "http://example.com", "HTTP://EXAMPLE.COM/", "http://a.b.", "http://a..b/", "http://.a/", "http://a_b.test/",
  "http://a b/", "http://a%20b/", "http://a%2eb/", "http://a%41/", "http://%zz/", "http://a|b/", "http://a*b/",
  "http://a'b/", "http://a!b/", "http://a~b/", "http://a`b/", "http://a{b/", "http://a\"b/",
  // IPv4 forms
  "http://127.0.0.1/", "http://127.1/", "http://127.0.1/", "http://0x7f.1/", "http://0x7F000001/",
  "http://017700000001/", "http://2130706433/", "http://4294967295/", "http://4294967296/", "http://0/",
  "http://0x/", "http://0x.0x.0/", "http://1.2.3.4./", "http://1.2.3.4../", "http://1.2.3.256/", "http://1.2.3.09/",
  "http://08/", "http://09.1/", "http://1.0x100.3/", "http://256.0.0.1/", "http://1.2.3.4.5/", "http://foo.1/",
  "http://foo.0x1/", "http://1.foo/", "http://0x100000000/", "http://00000000000000000001/", "http://１２７.０.０.１/",
  // IPv6
  "http://[::1]/", "http://[::]/", "http://[0:0:0:0:0:0:0:0]/", "http://[1:2:3:4:5:6:7:8]/",
  "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2::3]/", "http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/",
  "http://[::127.0.0.1]/", "http://[::1.2.3]/", "http://[::1.2.3.4.5]/", "http://[::01.2.3.4]/",
  "http://[1:0:0:2::3:0]/", "http://[1:0:0:0:2:0:0:3]/", "http://[FE80::1]/", "http://[fe80::1%25eth0]/",
  "http://[::1/", "http://[::1]]/", "http://[]/", "http://[:]/", "http://[:1]/", "http://[1:]/", "http://[12345::]/",
  "http://[::1]:80/", "http://[::1]x/",
  // IDNA
  "http://例子.测试/", "http://faß.de/", "http://Ｅｘａｍｐｌｅ.com/", "http://xn--fsqu00a.xn--0zwm56d/", "http://xn--a/",
  "http://xn--a.com/", "http://xn--/", "http://a\u200Db.com/", "http://a\u00ADb.com/", "http://ü.test/",
  "http://ÜBER.test/", "http://a。b/", "http://a．b/", "http://-a.test/", "http://a-.test/", "http://ab--c.test/",
  "http://é.com/", "http://%C3%A9.com/", "http://%C3.com/",
  "http://ﬀ.test/", "http://ⅷ.test/", "http://a\uFFFDb/",
  // percent-encoding
  "http://a.b/a b\"<>`{}^|", "http://a.b/?q= '\"<>`{}|", "http://a.b/#f '\"<>`{}|", "http://a.b/路径?键=值#片",
  "http://a.b/%41%zz%", "http://a.b/\u0000\u001f\u007f", "http://u s:p w@a.b/", "http://u@v@a.b/",
  "http://u:p:q@a.b/", "http://:@a.b/", "http://@a.b/", "http://u@/", "http://a.b/%2f%2F", "http://a.b/?%2e",
  // ports
  "http://a.b:80/", "https://a.b:443/", "http://a.b:443/", "https://a.b:80/", "http://a.b:0/", "http://a.b:65535/",
  "http://a.b:65536/", "http://a.b:00080/", "http://a.b:8o/", "http://a.b:-1/", "http://a.b:/", "http://a.b:1:2/",
  "http://:80/", "http://a.b: 80/",
  // dot segments and backslashes
  "http://a.b/c/./d/../e", "http://a.b/c/%2e%2E/d", "http://a.b/c/..", "http://a.b/c/.", "http://a.b/..",
  "http://a.b/../../x", "http://a.b/.%2e/x", "http://a.b/%2e./x", "http://a.b/c/.../d", "http://a.b/c/..?q",
  "http://a.b/c/.#f", "http:\\\\a.b\\c\\d", "http:/\\a.b/", "http:a.b", "http:///x", "http:////a.b/x",
  "http:", "https:", "http://", "http:/", "http://?x", "http://#f", " http://a.b/ ", "ht\ttp://a\n.b/c\r",
  // other schemes and none
  "ftp://a.b/", "javascript:alert(1)", "mailto:a@b", "data:text/plain,x", "file:///etc/passwd", "ws://a.b/",
  "a.b/c", "", "//a.b/", "/a",
];

const references = [
  "../a", "?q", "#f", "", "http:e", "\\\\o.test\\p", "//cdn.test/x", "/x", "x", "./x", "x/../y", "../../../../z",
  ".", "..", "./", "../", "/./x", "/../x", "//", "///x", "\\x", "?", "#", "?q#f", "a?b#c", "http:/x", "http:\\x",
  "http://o.test/", "https:e", "https://o.test", "HTTP:e", "javascript:x", "mailto:x", "x:y", "1x:y", "%2e%2e/x",
  "a b", "a%20b", "\ta\nb", "//user@o.test:81/p", "//[::1]:8080/", "//1.2.3.4.5/", "//a b/", ";x", "x;y?z",
  "g:h", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", "g;x", "g;x?y#s", "./", "../g",
  "../..", "../../", "../../g", "../../../g", "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g", "./g/.",
  "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g?y/../x", "g#s/./x", "g#s/../x", "http:g",
];

// Deterministic pseudo-random numbers (mulberry32).
let seed = 0x5eed1234;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const pieces = ["/", "\\", ".", "..", "%", "%2e", "%41", ":", "@", "[", "]", "?", "#", " ", "\t", "0", "1", "9",
  "x", "A", "0x", "ff", "é", "ß", "。", "．", "例", "\u200D", "-", "_", "~", "^", "|", "'", "\"", "<", ">", "80",
  "65536", "::", "xn--", "255", "256", ";", "=", "&", "+", "$", "!", "*", ","];

function mutate(text) {
  const chars = Array.from(text);
  const steps = 1 + Math.floor(random() * 3);
  for (let i = 0; i < steps; i++) {
    const at = Math.floor(random() * (chars.length + 1));
    const op = random();
    if (op < 0.5) chars.splice(at, 0, ...Array.from(pick(pieces)));
    else if (op < 0.8 && chars.length > 0) chars.splice(Math.min(at, chars.length - 1), 1);
    else if (chars.length > 0) chars[Math.min(at, chars.length - 1)] = pick(pieces);
  }
  return chars.join("");
}

function expect(input, base) {
  const c = base === undefined ? { input } : { input, base };
  let u;
  try {
    u = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    c.fail = true;
    return c;
  }
  if (u.protocol !== "http:" && u.protocol !== "https:") {
    c.other = true;
    return c;
  }
  const segments = u.pathname.split("/");
  if (segments.includes(".") || segments.includes("..")) return null;
  const auth = u.username || u.password ? `${u.username}${u.password ? ":" + u.password : ""}@` : "";
  const prefix = `${u.protocol}//${auth}${u.host}`;
  if (!u.href.startsWith(prefix + u.pathname)) throw new Error(`unexpected href ${u.href}`);
  c.href = prefix + u.pathname.replaceAll("^", "%5E") + u.href.slice(prefix.length + u.pathname.length);
  return c;
}

const cases = [];
const add = (c) => c && cases.push(c);
for (const input of absolute) add(expect(input));
for (const base of bases) for (const ref of references) add(expect(ref, base));
for (let i = 0; i < 700; i++) add(expect(mutate(pick(absolute))));
for (let i = 0; i < 500; i++) add(expect(mutate(pick(references)), pick(bases)));

process.stdout.write("[\n" + cases.map((c) => JSON.stringify(c)).join(",\n") + "\n]\n");
