// The search page as a user meets it: lighttpd serves the page, its CGI
// program and the documents on loopback, and Debian's chromium, driven by
// playwright-core, types the queries and reads what it renders.
//
// Environment: TRAWL and TRAWL_SEARCH, the built programs (required);
// CHROMIUM, the browser (default: chromium on PATH); TRAWL_WEB_OUT, where a
// failing test leaves its screenshot; UPDATE_SCREENSHOT=1 rewrites the
// README's docs/search-page.png.
import assert from 'node:assert/strict';
import {execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {chromium} from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const trawl = requiredProgram('TRAWL');
const search = requiredProgram('TRAWL_SEARCH');

// Documents whose names would run as script if anything printed them raw.
const hostile = {
  scriptTag: 'docs/x<script>alert(1)</script>.txt',
  attribute: 'docs/"><img src=x onerror=window.__pwned=1>.txt',
};
// A query that is markup and starts like Trawl's options: it must reach Trawl
// as the one value of -q and come back as text.
const hostileQuery =
  '-m all script <img src=x onerror=alert(1)> "><svg onload=window.__pwned=1> a+b&c=d%41';

let work;
let server;
let browser;
let base;

function requiredProgram(name) {
  const file = process.env[name];
  if (!file || !fs.existsSync(file)) {
    throw new Error(`${name} must name the built program (got '${file ?? ''}')`);
  }
  return path.resolve(file);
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

// Starts lighttpd on a free loopback port with a configuration that sets
// the example's variables and includes it. Another process may take the
// port between the probe and the bind: then a new port is tried.
async function startServer(collection) {
  for (let attempt = 1; attempt <= 3; ++attempt) {
    const port = await freePort();
    const config = path.join(work, 'lighttpd.conf');
    fs.writeFileSync(config, [
      `var.trawl_port = ${port}`,
      `var.trawl_web = ${JSON.stringify(path.join(root, 'examples/web'))}`,
      `var.trawl_cgi = ${JSON.stringify(search)}`,
      `var.trawl_program = ${JSON.stringify(trawl)}`,
      `var.trawl_collection = ${JSON.stringify(collection)}`,
      `include ${JSON.stringify(path.join(root, 'examples/web/lighttpd.conf'))}`,
      '',
    ].join('\n'));
    const child = spawn('lighttpd', ['-D', '-f', config], {stdio: ['ignore', 'pipe', 'pipe']});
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
      if (await accepts(port)) return {child, port, log: () => log};
      await sleep(50);
    }
    if (!exited) child.kill('SIGKILL');
    if (!/in use/i.test(log) || attempt === 3) {
      throw new Error(`lighttpd did not start on 127.0.0.1:${port}:\n${log}`);
    }
  }
}

async function stopServer() {
  if (!server || server.child.exitCode !== null) return;
  const exited = new Promise((resolve) => server.child.once('exit', resolve));
  server.child.kill('SIGTERM');
  const timer = setTimeout(() => server.child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// Ends the server even when the run is interrupted.
process.once('exit', () => server?.child.exitCode === null && server.child.kill('SIGKILL'));
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => process.exit(1));
}

function unescapeHtml(text) {
  return text.replace(/&(lt|gt|quot|amp);/g,
                      (_, name) => ({lt: '<', gt: '>', quot: '"', amp: '&'})[name]);
}

// The rows that Trawl itself prints for this query in the collection.
function commandLineRows(collection, query, matcher) {
  const output = execFileSync(trawl, ['-h', '/', '-m', matcher, '-q', query],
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
  await stopServer();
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
      assert.equal(new URL(response.url()).pathname, rows[index].href);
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
    assert.deepEqual(rows.map((row) => row.name).sort(), Object.values(hostile).sort());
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
