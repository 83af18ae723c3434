// The search page as a user meets it, and as an attacker does: lighttpd,
// with the configuration that cmake --install wrote, serves the installed
// page, its programs and the documents on loopback, and Debian's chromium,
// driven by playwright-core, types the queries, opens the links and reads
// what it renders.
//
// Environment: TRAWL_PREFIX, where the build was installed (required);
// CHROMIUM, the browser (default: chromium on PATH); TRAWL_WEB_OUT, where a
// failing test leaves its screenshot; UPDATE_SCREENSHOT=1 rewrites the
// README's docs/search-page.png.
import assert from 'node:assert/strict';
import {execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {chromium} from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const prefix = path.resolve(process.env.TRAWL_PREFIX || '');
const trawl = requiredFile(path.join(prefix, 'bin/Trawl'));
const siteConfig = requiredFile(path.join(prefix, 'share/trawl/web/lighttpd.conf'));

// Documents whose names would run as script if anything printed them raw.
const hostile = {
  scriptTag: 'docs/x<script>alert(1)</script>.txt',
  attribute: 'docs/"><img src=x onerror=window.__pwned=1>.txt',
};
// A query that is markup and starts like Trawl's options: it must reach Trawl
// as the one value of -q and come back as text.
const hostileQuery =
  '-m all script <img src=x onerror=alert(1)> "><svg onload=window.__pwned=1> a+b&c=d%41';

// Documents an attacker could leave under docs/, each opened through its
// result link: it must open with 200 as plain text in a sandbox, its bytes
// unchanged, and any script in it must not run. Every one holds the word
// "hostile" and no word of the other queries. A name is bytes: a Buffer for
// one that is not UTF-8.
const hostileDocuments = [
  {case: 'an .html document with a script', name: 'docs/evil.html',
   text: '<html><body onload="alert(1)">hostile<script>alert(2);window.__pwned=1</script>\n'},
  {case: 'an .svg document with a script', name: 'docs/evil.svg',
   text: '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(3)">' +
         '<script>alert(4);window.__pwned=1</script><text>hostile</text></svg>\n'},
  {case: 'a name with a TAB', name: 'docs/tab\there.txt', text: 'hostile tabbed\n'},
  {case: 'a name that is not UTF-8', name: Buffer.from('docs/caf\xe9.txt', 'latin1'),
   text: 'hostile latin\n'},
  {case: 'a name with a byte UTF-8 never uses', name: Buffer.from('docs/caf\xff.txt', 'latin1'),
   text: 'hostile byte\n'},
  {case: 'a name without an ending', name: 'docs/README', text: 'hostile plain\n'},
];

// Requests for what is not a document: each must not be served. The links
// under docs/ are made after indexing: they point at the collection and out
// of the tree.
const collectionFile = 'collection_porter_stopwords.col';
const notServed = [
  {case: 'a link in docs/ to the collection', path: '/docs/collection.txt'},
  {case: 'a link in docs/ out of the tree', path: `/docs/up/${collectionFile}`},
  {case: 'the collection through ..', path: `/docs/../${collectionFile}`},
  {case: 'the collection through an encoded ..', path: `/docs/%2e%2e/${collectionFile}`},
  {case: 'the collection itself', path: `/${collectionFile}`},
  {case: 'the stop-word list', path: '/stopwords.txt'},
  {case: 'the server configuration', path: '/lighttpd.conf'},
  {case: 'the documents\' directory', path: '/docs/'},
];

let work;
let server;
const servers = new Set();  // Every lighttpd started, to stop at the end.
let browser;
let base;

function requiredFile(file) {
  if (!fs.existsSync(file)) {
    throw new Error(`TRAWL_PREFIX must name an installed build: no ${file}`);
  }
  return file;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error(
      'chromium was not found on PATH: install Debian\'s chromium package ' +
      '(tests/web/run.sh does) or set CHROMIUM to the browser');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const {port} = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts lighttpd on a free loopback port with the installed configuration,
// as README says, over the collection directory. Another process may take
// the port between the probe and the bind: then a new port is tried.
async function startServer(collection) {
  for (let attempt = 1; attempt <= 3; ++attempt) {
    const port = await freePort();
    const child = spawn('lighttpd', ['-D', '-f', siteConfig], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {...process.env, TRAWL_COLLECTION: collection, TRAWL_PORT: String(port)},
    });
    let log = '';
    child.stdout.on('data', (data) => (log += data));
    child.stderr.on('data', (data) => (log += data));
    let exited = false;
    child.once('exit', () => (exited = true));
    child.once('error', (error) => {
      exited = true;
      log += String(error);
    });
    for (let i = 0; i < 100 && !exited; ++i) {
      if (await accepts(port)) {
        const running = {child, port, log: () => log};
        servers.add(running);
        return running;
      }
      await sleep(50);
    }
    if (!exited) child.kill('SIGKILL');
    if (!/in use/i.test(log) || attempt === 3) {
      throw new Error(`lighttpd did not start on 127.0.0.1:${port}:\n${log}`);
    }
  }
}

async function stopServer(running) {
  servers.delete(running);
  if (!running || running.child.exitCode !== null) return;
  const exited = new Promise((resolve) => running.child.once('exit', resolve));
  running.child.kill('SIGTERM');
  const timer = setTimeout(() => running.child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// Ends the servers even when the run is interrupted.
process.once('exit', () => {
  for (const running of servers) {
    if (running.child.exitCode === null) running.child.kill('SIGKILL');
  }
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => process.exit(1));
}

function unescapeHtml(text) {
  return text.replace(/&(lt|gt|quot|amp);/g,
                      (_, name) => ({lt: '<', gt: '>', quot: '"', amp: '&'})[name]);
}

// The link prefix that the installed configuration gives trawl-search.
const linkPrefix = '/';

// The rows that Trawl itself prints for this query in the collection.
function commandLineRows(collection, query, matcher) {
  const output = execFileSync(trawl, ['-h', linkPrefix, '-m', matcher, '-q', query],
                              {cwd: collection, encoding: 'utf8'});
  const row = /^<tr><td>(-?\d+)<\/td><td><a href="([^"]*)">([^<]*)<\/a><\/td><td>([^<]*)<\/td><\/tr>$/gm;
  return [...output.matchAll(row)].map(([, matched, href, name, score]) => ({
    matched,
    href: unescapeHtml(href),
    name: unescapeHtml(name),
    score,
  }));
}

// The result rows that the browser rendered, header row excluded.
async function renderedRows(page) {
  const rows = await page.$$eval('#results table tr', (trs) => trs.map((tr) => {
    const cells = [...tr.cells];
    const link = tr.querySelector('a');
    return {
      cells: cells.length,
      matched: cells[0]?.textContent,
      href: link?.getAttribute('href') ?? null,
      name: link?.textContent ?? null,
      score: cells[2]?.textContent,
    };
  }));
  assert.ok(rows.length >= 1, 'the page shows no result table');
  assert.equal(rows[0].matched, 'matched', 'the table lost its header row');
  for (const row of rows) assert.equal(row.cells, 3, 'a row without three cells');
  return rows.slice(1).map(({cells, ...row}) => row);
}

async function submit(page, query, matcher) {
  await page.fill('input[name=q]', query);
  await page.check(`input[name=m][value=${matcher}]`);
  await Promise.all([page.waitForURL(/\/search\?/), page.click('button[type=submit]')]);
  await page.waitForLoadState('networkidle');
}

// Runs body with a fresh page; a failure leaves a screenshot of that page.
async function withPage(t, body) {
  const context = await browser.newContext({viewport: {width: 900, height: 600}});
  const page = await context.newPage();
  try {
    await body(page);
  } catch (error) {
    const out = process.env.TRAWL_WEB_OUT || fs.mkdtempSync(path.join(os.tmpdir(), 'trawl-web-'));
    const file = path.join(out, `${t.name.replace(/[^A-Za-z0-9]+/g, '-')}.png`);
    await page.screenshot({path: file, fullPage: true}).catch(() => {});
    console.error(`screenshot of the failing page: ${file}`);
    throw error;
  } finally {
    await context.close();
  }
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'trawl-web-'));
  const collection = path.join(work, 'collection');
  fs.mkdirSync(path.join(collection, 'docs'), {recursive: true});
  fs.copyFileSync(path.join(root, 'examples/stopwords.txt'), path.join(collection, 'stopwords.txt'));
  const names = fs.readdirSync(path.join(root, 'examples/docs')).sort().map((file) => {
    fs.copyFileSync(path.join(root, 'examples/docs', file), path.join(collection, 'docs', file));
    return `docs/${file}`;
  });
  for (const name of Object.values(hostile)) {
    fs.mkdirSync(path.dirname(path.join(collection, name)), {recursive: true});
    fs.writeFileSync(path.join(collection, name), 'script onerror\n');
    names.push(name);
  }
  execFileSync(trawl, names, {cwd: collection, stdio: 'ignore'});
  // A name that is not UTF-8 cannot be a JavaScript string: the shell hands
  // Trawl the bytes.
  for (const {name, text} of hostileDocuments) {
    fs.writeFileSync(Buffer.concat([Buffer.from(collection + '/'), Buffer.from(name)]), text);
  }
  execFileSync('sh', ['-c', 'exec "$0" docs/evil.* docs/tab* docs/caf* docs/README', trawl],
               {cwd: collection, stdio: 'ignore'});
  // Names from outside the tree: one absolute, one through "..".
  fs.writeFileSync(path.join(collection, 'docs/absolute.txt'), 'outsider absolute\n');
  fs.writeFileSync(path.join(work, 'outside.txt'), 'outsider dotted\n');
  execFileSync(trawl, [path.join(collection, 'docs/absolute.txt'), '../outside.txt'],
               {cwd: collection, stdio: 'ignore'});
  fs.symlinkSync(`../${collectionFile}`, path.join(collection, 'docs/collection.txt'));
  fs.symlinkSync('..', path.join(collection, 'docs/up'));
  server = await startServer(collection);
  base = `http://127.0.0.1:${server.port}`;

  const executablePath = findChromium();
  try {
    browser = await chromium.launch({
      executablePath,
      timeout: 60000,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update',
             '--disable-sync'],
    });
  } catch (error) {
    throw new Error(`chromium (${executablePath}) could not start: ${error.message}`);
  }
});

after(async () => {
  await browser?.close();
  for (const running of [...servers]) await stopServer(running);
  if (work) fs.rmSync(work, {recursive: true, force: true});
});

test('a query renders the table that Trawl prints, and its links open the documents', async (t) => {
  await withPage(t, async (page) => {
    const query = 'term document vector';
    await page.goto(`${base}/`);
    await submit(page, query, 'any');
    const rows = await renderedRows(page);
    const expected = commandLineRows(path.join(work, 'collection'), query, 'any');
    assert.ok(expected.length >= 3, `too few results to show an order: ${expected.length}`);
    assert.deepEqual(rows, expected);
    // More query terms first, then the higher score.
    for (let i = 1; i < rows.length; ++i) {
      const [a, b] = [rows[i - 1], rows[i]];
      assert.ok(+a.matched > +b.matched || (a.matched === b.matched && +a.score >= +b.score),
                `rows ${i} and ${i + 1} are out of order`);
    }
    assert.equal(await page.inputValue('input[name=q]'), query);

    if (process.env.UPDATE_SCREENSHOT === '1') {
      await page.screenshot({path: path.join(root, 'docs/search-page.png'), fullPage: true});
    }

    for (const index of [0, rows.length - 1]) {
      const link = page.locator('#results table a').nth(index);
      const [response] = await Promise.all([
        page.waitForNavigation(),
        link.click(),
      ]);
      assert.equal(response.status(), 200, `${rows[index].href} was not served`);
      assert.equal(response.url(), new URL(rows[index].href, base).href);
      assert.equal(await response.text(),
                   fs.readFileSync(path.join(work, 'collection', rows[index].name), 'utf8'));
      await page.goBack();
    }
  });
});

test('the matcher choice reaches Trawl', async (t) => {
  await withPage(t, async (page) => {
    const query = 'term document vector';
    await page.goto(`${base}/`);
    await submit(page, query, 'all');
    const rows = await renderedRows(page);
    const expected = commandLineRows(path.join(work, 'collection'), query, 'all');
    assert.deepEqual(rows, expected);
    assert.ok(rows.length < commandLineRows(path.join(work, 'collection'), query, 'any').length,
              'all terms matched as many documents as any term');
    assert.ok(await page.isChecked('input[name=m][value=all]'), 'the page forgot the matcher');
  });
});

test('markup in a query or a file name is shown as text and never runs', async (t) => {
  await withPage(t, async (page) => {
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    const strayRequests = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/x') strayRequests.push(request.url());
    });
    await page.goto(`${base}/`);
    await submit(page, hostileQuery, 'any');

    const rows = await renderedRows(page);
    for (const name of Object.values(hostile)) {
      assert.ok(rows.some((row) => row.name === name), `no row for ${name}`);
    }
    assert.deepEqual(rows, commandLineRows(path.join(work, 'collection'), hostileQuery, 'any'));
    const results = await page.textContent('#results');
    assert.ok(results.includes(`Quering '${hostileQuery}' ...`),
              `the query is not shown literally:\n${results}`);
    assert.equal(await page.inputValue('input[name=q]'), hostileQuery);
    assert.ok((await page.title()).startsWith(hostileQuery), 'the title lost the query');
    assert.equal(await page.locator('img, svg, script, iframe, object').count(), 0,
                 'markup from the query or a file name became elements');

    assert.deepEqual(dialogs, [], 'a dialog opened');
    assert.equal(await page.evaluate(() => window.__pwned), undefined, 'injected script ran');
    assert.deepEqual(strayRequests, [], 'an injected image was loaded');

    const link = rows.find((row) => row.name === hostile.scriptTag);
    const response = await page.goto(new URL(link.href, base).href);
    assert.equal(response.status(), 200, `${link.href} was not served`);
    assert.equal(await response.text(), 'script onerror\n');
  });
});

// Trawl's link target for a name: every byte but A-Z a-z 0-9 - . _ ~ / as %XX.
function linkOf(name) {
  return linkPrefix + [...Buffer.from(name)].map((byte) => {
    const c = String.fromCharCode(byte);
    return /[A-Za-z0-9\-._~/]/.test(c) ? c : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }).join('');
}

// A request as written, without the browser's normalisation of the path.
function rawGet(port, target) {
  return new Promise((resolve, reject) => {
    const request = http.get({host: '127.0.0.1', port, path: target, timeout: 10000}, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({status: response.statusCode, headers: response.headers,
                                        body: Buffer.concat(chunks)}));
    });
    request.once('timeout', () => request.destroy(new Error(`no answer to ${target}`)));
    request.once('error', reject);
  });
}

function isUtf8(bytes) {
  try {
    new TextDecoder('utf-8', {fatal: true}).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

// Records dialogs, and hooks window.alert in every document the page opens.
async function watchScripts(page) {
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  await page.addInitScript(() => {
    window.alert = (message) => {
      window.__pwned = `alert(${message})`;
    };
  });
  return dialogs;
}

for (const doc of hostileDocuments) {
  test(`${doc.case}: its result link opens it as text and nothing runs`, async (t) => {
    await withPage(t, async (page) => {
      const dialogs = await watchScripts(page);
      await page.goto(`${base}/`);
      await submit(page, 'hostile', 'any');
      const href = linkOf(doc.name);
      const link = page.locator(`#results table a[href="${href}"]`);
      assert.equal(await link.count(), 1, `no result links ${href}`);
      const [response] = await Promise.all([page.waitForNavigation(), link.click()]);
      assert.equal(response.status(), 200, `${href} was not served`);
      const headers = response.headers();
      assert.equal(headers['content-type'], 'text/plain; charset=utf-8');
      assert.equal(headers['x-content-type-options'], 'nosniff');
      assert.match(headers['content-security-policy'] ?? '', /(^|;)\s*sandbox\s*(;|$)/);
      assert.deepEqual(await response.body(), Buffer.from(doc.text));
      // Shown as text: the markup is what the reader sees.
      assert.equal(await page.evaluate(() => document.contentType), 'text/plain');
      await page.waitForTimeout(200);
      assert.deepEqual(dialogs, [], 'a dialog opened');
      assert.equal(await page.evaluate(() => window.__pwned), undefined, 'the document ran script');
    });
  });
}

for (const request of notServed) {
  test(`${request.case} is not served`, async () => {
    const {status, body} = await rawGet(server.port, request.path);
    assert.ok(status === 403 || status === 404, `${request.path} answered ${status}`);
    const secret = fs.readFileSync(path.join(work, 'collection', collectionFile));
    assert.ok(!body.includes(secret.subarray(0, 64)), `${request.path} sent the collection`);
    assert.ok(!body.includes('var.trawl_'), `${request.path} sent the configuration`);
  });
}

test('a failure of Trawl answers 503 or 500 with a page that names no path', async (t) => {
  // A directory with the stop words but nothing indexed, one with a
  // collection but no stop words, and none at all.
  const empty = path.join(work, 'empty');
  fs.mkdirSync(path.join(empty, 'docs'), {recursive: true});
  fs.copyFileSync(path.join(work, 'collection/stopwords.txt'), path.join(empty, 'stopwords.txt'));
  const broken = path.join(work, 'broken');
  fs.mkdirSync(broken);
  fs.copyFileSync(path.join(work, 'collection', collectionFile), path.join(broken, collectionFile));
  const cases = [
    {collection: empty, status: 503, says: /nothing to search yet/},
    {collection: broken, status: 500, says: /search failed/},
    {collection: path.join(work, 'absent'), status: 500, says: /search failed/},
  ];
  for (const {collection, status, says} of cases) {
    const failing = await startServer(collection);
    try {
      await withPage(t, async (page) => {
        const response = await page.goto(`http://127.0.0.1:${failing.port}/search?q=vector&m=any`);
        assert.equal(response.status(), status, collection);
        assert.match(await page.textContent('#results'), says);
        const html = await response.text();
        for (const leak of [work, prefix, 'Trawl exited', 'trawlException', 'stopwords.txt']) {
          assert.ok(!html.includes(leak), `the page for ${collection} shows ${leak}:\n${html}`);
        }
        assert.equal(await page.inputValue('input[name=q]'), 'vector');
      });
    } finally {
      await stopServer(failing);
    }
  }
});

test('a query that is not text is refused and never echoed', async () => {
  const cases = [
    {query: 'a%00b', bytes: Buffer.from('a\0b', 'latin1')},
    {query: 'caf%E9', bytes: Buffer.from('caf\xe9', 'latin1')},
    {query: 'a%0D%0AX-Injected:%201', bytes: Buffer.from('a\r\nX-Injected')},
  ];
  for (const {query, bytes} of cases) {
    const {status, headers, body} = await rawGet(server.port, `/search?q=${query}`);
    assert.equal(status, 400, query);
    assert.equal(headers['x-injected'], undefined, query);
    assert.ok(isUtf8(body), `the page for ${query} is not UTF-8`);
    assert.ok(!body.includes(0), `the page for ${query} holds a NUL`);
    assert.ok(!body.includes(bytes), `the page for ${query} echoes it`);
    assert.match(body.toString(), /<input type="search" name="q" value="" /);
  }
});

test('the page names an icon that is served, and loads without an error', async (t) => {
  await withPage(t, async (page) => {
    const problems = [];
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(message.text());
    });
    page.on('response', (response) => {
      if (response.status() >= 400) problems.push(`${response.status()} ${response.url()}`);
    });
    for (const address of [`${base}/`, `${base}/search?q=vector&m=any`]) {
      await page.goto(address);
      await page.waitForLoadState('networkidle');
      const icon = await page.$eval('link[rel=icon]', (link) => link.href);
      const response = await page.request.get(icon);
      assert.equal(response.status(), 200, `${icon} was not served`);
      assert.equal(response.headers()['content-type'], 'image/svg+xml');
      assert.match(await response.text(), /^<svg /);
    }
    assert.deepEqual(problems, []);
  });
});

test('a name from outside the tree links to a path of this site that is not served', async (t) => {
  await withPage(t, async (page) => {
    await page.goto(`${base}/`);
    await submit(page, 'outsider', 'any');
    const rows = await renderedRows(page);
    assert.deepEqual(rows.map((row) => row.name).sort(),
                     [path.join(work, 'collection/docs/absolute.txt'), '../outside.txt'].sort());
    for (const {href} of rows) {
      const target = new URL(href, page.url());
      assert.equal(target.origin, base, `${href} leaves the site`);
      const response = await page.request.get(target.href);
      assert.ok([403, 404].includes(response.status()), `${href} answered ${response.status()}`);
      assert.ok(!(await response.text()).includes('outsider'), `${href} served the file`);
    }
  });
});
