// Opens the --html pages in headless Chromium, as a person would, and checks
// what they do: every row with its coloured badge and its format, the filter
// box and the status and format choices narrowing the rows, alone and
// together, the columns sorting, a dialog's picture
// decoding, untrusted names shown as text with no alert ever raised, and
// nothing fetched from anywhere, another file beside the page included.
//   node html_report_browser.js NODE_MODULES PAGES.json
//   node html_report_browser.js NODE_MODULES --screenshot PAGE.html OUT.png
// PAGES.json comes from html_report_test.py scan. The browser is Debian's
// Chromium; playwright-core only drives it and never downloads one.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { pathToFileURL } = require("url");

const { chromium } = require(path.join(path.resolve(process.argv[2]), "playwright-core"));

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync", "--no-first-run"];
const FAILURES = ["crashed", "timeout", "blocked", "error", "unsupported"];
const FORMATS = { vst2: "VST 2", vst3: "VST 3", "": "" };

// A fresh profile for each run, removed after it.
async function withBrowser(work) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vsm-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, viewport: { width: 1280, height: 900 },
  });
  try {
    return await work(context);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

async function open(context, file, events) {
  const page = await context.newPage();
  page.on("dialog", (dialog) => {
    events.dialogs.push(`${dialog.type()}: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  page.on("pageerror", (error) => events.errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") events.errors.push(message.text());
  });
  // The page itself is the one file it may be read from; anything else it
  // asks for, another local file included, is a fetch it must not make.
  const own = pathToFileURL(file).href;
  page.on("request", (request) => {
    const url = request.url();
    if (url !== own && !url.startsWith("data:")) events.requests.push(url);
  });
  await page.goto(own, { waitUntil: "load" });
  return page;
}

// Each row as the checks see it; cells by their column's heading.
function rows(page) {
  return page.$$eval("#plugins > tbody.entry", (bodies) => bodies.map((body) => {
    const headings = Array.from(document.querySelectorAll("#plugins thead th"), (th) => th.textContent);
    const cells = body.rows[0].cells;
    const cell = (heading) => cells[headings.indexOf(heading)];
    const badge = cells[0].querySelector(".badge");
    return {
      hidden: body.hidden,
      statuses: body.getAttribute("data-status").split(" "),
      format: body.getAttribute("data-format"),
      formatText: cell("Format").textContent,
      name: cell("Name").getAttribute("data-key"),
      nameText: cell("Name").textContent,
      time: cell("Time").getAttribute("data-key"),
      badgeClass: badge ? badge.className : "",
      badgeColour: badge ? getComputedStyle(badge).backgroundColor : "",
      badgeShown: badge ? badge.getBoundingClientRect().width > 0 : false,
    };
  }));
}

const visible = async (page) => (await rows(page)).filter((r) => !r.hidden);

async function checkPage(context, wanted, fail) {
  const events = { dialogs: [], errors: [], requests: [] };
  const page = await open(context, wanted.file, events);

  // Every row, each with a badge that the page's style colours.
  const all = await rows(page);
  if (all.length !== wanted.rows.length) fail(`${all.length} rows, expected ${wanted.rows.length}`);
  const order = wanted.rows.map((r, i) => i).sort((a, b) =>
    (FAILURES.includes(wanted.rows[a].status) ? 0 : 1) - (FAILURES.includes(wanted.rows[b].status) ? 0 : 1) || a - b);
  all.forEach((row, i) => {
    const want = wanted.rows[order[i]];
    if (!want) return;
    const badge = want.status ? `s-${want.status}` : "s-other";
    if (row.badgeClass !== `badge ${badge}`) fail(`row ${i}: badge ${row.badgeClass}, expected ${badge}`);
    if (!row.badgeShown || row.badgeColour === "rgba(0, 0, 0, 0)") fail(`row ${i}: badge not coloured`);
    if (!row.nameText.startsWith(want.name)) fail(`row ${i}: name ${row.nameText}, expected ${want.name}`);
    if (row.format !== want.format || row.formatText !== FORMATS[want.format]) {
      fail(`row ${i}: format ${row.format} "${row.formatText}", expected ${want.format}`);
    }
    if (row.hidden) fail(`row ${i} hidden before any filter`);
  });
  const shown = await page.textContent("#shown");
  if (shown !== `all ${all.length} rows`) fail(`count says "${shown}"`);

  // The filter box narrows the rows, and emptied shows them all again.
  await page.fill("#filter", wanted.filter.text);
  const filtered = (await visible(page)).map((r) => r.nameText);
  if (filtered.length !== wanted.filter.names.length ||
      !wanted.filter.names.every((name, i) => filtered[i].startsWith(name))) {
    fail(`filter "${wanted.filter.text}" shows ${JSON.stringify(filtered)}`);
  }
  if (await page.textContent("#shown") !== `${filtered.length} of ${all.length} rows`) fail("count after filtering");
  await page.fill("#filter", "");
  if ((await visible(page)).length !== all.length) fail("emptied filter does not show every row");

  // So does a status, chosen or clicked in the summary bar.
  const status = wanted.rows.find((r) => FAILURES.includes(r.status)).status;
  await page.selectOption("#status", status);
  const byStatus = await visible(page);
  const expected = wanted.rows.filter((r) => r.status === status).length;
  if (byStatus.length !== expected || !byStatus.every((r) => r.statuses.includes(status))) {
    fail(`status ${status} shows ${byStatus.length} rows, expected ${expected}`);
  }
  await page.click('header button[data-status="ok"]');
  if (await page.inputValue("#status") !== "ok") fail("the summary's ok badge did not choose ok");
  const ok = await visible(page);
  if (ok.length !== wanted.rows.filter((r) => r.status === "ok").length || !ok.every((r) => r.statuses.includes("ok"))) {
    fail(`the ok badge shows ${ok.length} rows`);
  }
  await page.selectOption("#status", "");

  // A format choice: one for each format there is, each showing its rows.
  // A DLL that is no plug-in has no format to choose.
  const formats = [...new Set(wanted.rows.map((r) => r.format).filter(Boolean))].sort();
  const offered = await page.$$eval("#format option", (options) => options.map((o) => o.value));
  if (JSON.stringify(offered) !== JSON.stringify(["", ...formats])) fail(`format choices ${JSON.stringify(offered)}`);
  for (const format of formats) {
    await page.selectOption("#format", format);
    const byFormat = await visible(page);
    const expectedRows = wanted.rows.filter((r) => r.format === format).length;
    if (byFormat.length !== expectedRows || !byFormat.every((r) => r.format === format)) {
      fail(`format ${format} shows ${JSON.stringify(byFormat.map((r) => r.nameText))}, expected ${expectedRows} rows`);
    }
  }
  // With a status as well: only rows that are both. A VST 3 failure if the
  // page has one.
  const failing = wanted.rows.find((r) => r.format === "vst3" && FAILURES.includes(r.status)) ||
      wanted.rows.find((r) => FAILURES.includes(r.status));
  await page.selectOption("#format", failing.format);
  await page.selectOption("#status", failing.status);
  const both = await visible(page);
  const bothRows = wanted.rows.filter((r) => r.format === failing.format && r.status === failing.status).length;
  if (both.length !== bothRows ||
      !both.every((r) => r.format === failing.format && r.statuses.includes(failing.status))) {
    fail(`format ${failing.format} and status ${failing.status} show ${JSON.stringify(both.map((r) => r.nameText))}`);
  }
  if (await page.textContent("#shown") !== `${both.length} of ${all.length} rows`) fail("count with two choices");
  await page.selectOption("#format", "");
  await page.selectOption("#status", "");
  if ((await visible(page)).length !== all.length) fail("choosing all again does not show every row");

  // Sorting by name, both ways; by time, numbers in order, blanks last.
  const before = (await rows(page)).map((r) => r.name);
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  const named = before.filter((n) => n.trim() !== "");
  const ascending = [...named].sort((a, b) => collator.compare(a, b));
  await page.click("#plugins th:nth-child(2) button");
  const up = (await rows(page)).map((r) => r.name).filter((n) => n.trim() !== "");
  if (JSON.stringify(up) !== JSON.stringify(ascending)) fail(`name sort: ${JSON.stringify(up)}`);
  if (JSON.stringify(up) === JSON.stringify(named)) fail("name sort did not reorder the rows");
  if (await page.getAttribute("#plugins th:nth-child(2)", "aria-sort") !== "ascending") fail("aria-sort not set");
  await page.click("#plugins th:nth-child(2) button");
  const down = (await rows(page)).map((r) => r.name).filter((n) => n.trim() !== "");
  if (JSON.stringify(down.map((n) => n.toLowerCase())) !==
      JSON.stringify([...ascending].reverse().map((n) => n.toLowerCase()))) {
    fail(`descending name sort: ${JSON.stringify(down)}`);
  }
  const timeColumn = 1 + (await page.$$eval("#plugins thead th", (ths) => ths.map((th) => th.textContent)))
      .indexOf("Time");
  await page.click(`#plugins th:nth-child(${timeColumn}) button`);
  const times = (await rows(page)).map((r) => r.time);
  const blank = times.indexOf("") < 0 ? times.length : times.indexOf("");
  const numbers = times.slice(0, blank).map(Number);
  if (numbers.some((t, i) => i > 0 && t < numbers[i - 1]) || times.slice(blank).some((t) => t !== "")) {
    fail(`time sort: ${JSON.stringify(times)}`);
  }

  // Untrusted names are text; the page's own script is the only one.
  if (wanted.scriptName) {
    const asText = await page.$$eval("td.name", (cells, name) => cells.some((c) => c.textContent === name),
                                     wanted.scriptName);
    if (!asText) fail(`no name cell reads ${wanted.scriptName}`);
  }
  const scripts = await page.evaluate(() => document.scripts.length);
  if (scripts !== 1) fail(`${scripts} script elements`);

  // Pictures decode; one that could not be read is named instead.
  await page.waitForFunction(() => Array.from(document.images).every((image) => image.complete));
  const images = await page.$$eval("img", (list) => list.map((i) => ({ w: i.naturalWidth, h: i.naturalHeight })));
  if (images.length !== wanted.pictures.length) fail(`${images.length} pictures, expected ${wanted.pictures.length}`);
  images.forEach((image, i) => {
    const want = wanted.pictures[i];
    if (!want || image.w === 0 || image.w !== want.width || image.h !== want.height) {
      fail(`picture ${i} decodes to ${image.w}x${image.h}`);
    }
  });
  if (wanted.unreadablePicture) {
    const body = await page.textContent("body");
    if (!body.includes(wanted.unreadablePicture)) fail("the unreadable picture is not named");
  }

  await page.close();
  events.dialogs.forEach((d) => fail(`a dialog opened: ${d}`));
  events.errors.forEach((e) => fail(`page error: ${e}`));
  events.requests.forEach((u) => fail(`the page fetched ${u}`));
  return all.length;
}

async function checkPages(pagesFile) {
  const pages = JSON.parse(fs.readFileSync(pagesFile, "utf8"));
  let passed = 0;
  let failed = 0;
  await withBrowser(async (context) => {
    for (const wanted of pages) {
      const name = path.basename(wanted.file);
      const problems = [];
      let count = 0;
      try {
        count = await checkPage(context, wanted, (problem) => problems.push(problem));
      } catch (error) {
        problems.push(String(error && error.stack || error));
      }
      problems.forEach((p) => console.log(`FAIL ${name}: ${p}`));
      console.log(`${name}: ${count} rows, ${problems.length ? problems.length + " problems" : "ok"}`);
      if (problems.length) failed++; else passed++;
    }
  });
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

async function screenshot(file, out) {
  await withBrowser(async (context) => {
    const events = { dialogs: [], errors: [], requests: [] };
    const page = await open(context, path.resolve(file), events);
    await page.screenshot({ path: out, fullPage: true });
    await page.close();
  });
  return 0;
}

(process.argv[3] === "--screenshot" ? screenshot(process.argv[4], process.argv[5]) : checkPages(process.argv[3]))
  .then((code) => process.exit(code))
  .catch((error) => {
    console.error(error);
    process.exit(1);
  });
