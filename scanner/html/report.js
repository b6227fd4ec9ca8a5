(function () {
  "use strict";
  var table = document.getElementById("plugins");
  var filter = document.getElementById("filter");
  var status = document.getElementById("status");
  var format = document.getElementById("format");
  var shown = document.getElementById("shown");
  var entries = Array.prototype.slice.call(table.tBodies);
  var texts = entries.map(function (e) { return (e.getAttribute("data-filter") || "").toLowerCase(); });

  function apply() {
    var terms = filter.value.toLowerCase().split(/\s+/).filter(function (t) { return t !== ""; });
    var wanted = status.value;
    var wantedFormat = format.value;
    var count = 0;
    entries.forEach(function (e, i) {
      var statuses = (e.getAttribute("data-status") || "").split(" ");
      var match = (wanted === "" || statuses.indexOf(wanted) >= 0) &&
          (wantedFormat === "" || e.getAttribute("data-format") === wantedFormat) &&
          terms.every(function (t) { return texts[i].indexOf(t) >= 0; });
      e.hidden = !match;
      count += match ? 1 : 0;
    });
    shown.textContent = count === entries.length ? "all " + count + " rows"
                                                 : count + " of " + entries.length + " rows";
  }

  // A cell's sort key: its data-key, else its text; null for a blank cell.
  function key(entry, column, numeric) {
    var cell = entry.rows[0].cells[column];
    var text = (cell.hasAttribute("data-key") ? cell.getAttribute("data-key") : cell.textContent).trim();
    if (text === "") return null;
    return numeric ? Number(text) : text;
  }

  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  heads.forEach(function (head, column) {
    head.querySelector("button").addEventListener("click", function () {
      var ascending = head.getAttribute("aria-sort") !== "ascending";
      heads.forEach(function (h) { h.removeAttribute("aria-sort"); });
      head.setAttribute("aria-sort", ascending ? "ascending" : "descending");
      var numeric = head.getAttribute("data-type") === "number";
      var rows = entries.map(function (e) {
        return { entry: e, key: key(e, column, numeric), order: Number(e.getAttribute("data-order")) };
      });
      rows.sort(function (a, b) {
        // Blank cells last either way; equal keys keep the page's order.
        if (a.key === null || b.key === null) {
          return a.key === b.key ? a.order - b.order : (a.key === null ? 1 : -1);
        }
        var c = numeric ? a.key - b.key : collator.compare(a.key, b.key);
        return (ascending ? c : -c) || a.order - b.order;
      });
      rows.forEach(function (r) { table.appendChild(r.entry); });
    });
  });

  filter.addEventListener("input", apply);
  status.addEventListener("change", apply);
  format.addEventListener("change", apply);
  Array.prototype.forEach.call(document.querySelectorAll("button[data-status]"), function (b) {
    b.addEventListener("click", function () {
      status.value = b.getAttribute("data-status");
      apply();
    });
  });
  document.documentElement.classList.add("scripted");
  apply();
})();
