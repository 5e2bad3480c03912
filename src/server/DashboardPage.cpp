/*
 * Holds the dashboard as one string literal and hands it out as a shared QString. No state goes
 * into the markup on this side: the page's script fetches it and rebuilds the three sections from
 * each good answer. The accessor converts the literal once and then returns the same object.
 */
#include "server/DashboardPage.h"

namespace corvane {

namespace {

// The script depends on the key names of the state document, such as counts.running and
// codex_totals.seconds_running; a renamed key shows up as an empty or zero value, not as an error.
// Runtime is rounded, so 90.6 shows as "91s". In esc the ampersand has to be replaced first, or
// the "&lt;" made from "<" would turn into "&amp;lt;". A 401 shows the server's message, while
// other failures leave the last values standing. The raw string ends at the first )HTML" so that
// sequence must not occur in the page.
const char page[] = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Plindor · Roduvize</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
  body { margin: 0; background: #0b0b14; color: #e8e8f0; font: 14px -apple-system, system-ui, "Segoe UI", Roboto, sans-serif; }
  header { padding: 28px 32px; color: #fff; background: linear-gradient(120deg, #5b5bf7, #a35cf6 50%, #f05ca8); }
  header h1 { margin: 0 0 6px; font-size: 22px; }
  header p { margin: 0; }
  main { padding: 24px 32px; }
  .grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(320px, 1fr)); gap: 14px; }
  .card { background: #16162a; border: 1px solid #2a2a44; border-radius: 14px; padding: 16px; }
  .label { font-size: 12px; opacity: 0.6; }
  .value { font-size: 26px; font-weight: 600; }
  .dim { font-size: 12px; opacity: 0.6; }
  code { color: #b9a3ff; }
</style>
</head>
<body>
<header>
  <h1>Plindor · Roduvize</h1>
  <p>Live orchestrator state — JSON at <code>/api/v1/state</code></p>
</header>
<main>
  <p id="notice" class="dim" hidden></p>
  <section id="totals" class="grid"></section>
  <h2>Running</h2>
  <section id="running" class="grid"></section>
  <h2>Retry queue</h2>
  <section id="retrying" class="grid"></section>
</main>
<script>
  // The application's link carries the token in the fragment, which the browser never sends.
  const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";

  function esc(value) {
    const text = value === undefined || value === null ? "" : String(value);
    return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
               .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
  }

  function tile(label, value) {
    return '<div class="card"><div class="label">' + esc(label) + '</div><div class="value">' + esc(value) + '</div></div>';
  }

  function render(state) {
    const counts = state.counts || {};
    const totals = state.codex_totals || {};
    document.getElementById("totals").innerHTML =
      tile("Running", counts.running) + tile("Retrying", counts.retrying) +
      tile("Tokens", Number(totals.total_tokens || 0).toLocaleString()) +
      tile("Runtime", Math.round(Number(totals.seconds_running || 0)) + "s");

    const running = state.running || [];
    document.getElementById("running").innerHTML = running.length === 0
      ? '<div class="dim">Idle</div>'
      : running.map(run =>
          '<div class="card"><b>' + esc(run.issue_identifier) + '</b> · ' + esc(run.state) +
          '<div class="dim">turn ' + esc(run.turn_count) + ' · ' + esc(run.last_event) + '</div>' +
          '<p>' + esc(run.last_message) + '</p></div>').join("");

    const retrying = state.retrying || [];
    document.getElementById("retrying").innerHTML = retrying.length === 0
      ? '<div class="dim">Empty</div>'
      : retrying.map(retry =>
          '<div class="card"><b>' + esc(retry.issue_identifier) + '</b> · attempt ' + esc(retry.attempt) +
          '<div class="dim">' + esc(retry.error) + '</div></div>').join("");
  }

  async function load() {
    try {
      const response = await fetch("/api/v1/state", { headers: { "Authorization": "Bearer " + token } });
      const body = await response.json();
      const notice = document.getElementById("notice");
      if (response.status === 401) {
        notice.textContent = (body.error && body.error.message) || "";
        notice.hidden = false;
        return;
      }
      if (!response.ok) return;
      notice.hidden = true;
      render(body);
    } catch (error) {
      // Keep what is shown; the next round tries again.
    }
  }

  load();
  setInterval(load, 2000);
</script>
</body>
</html>
)HTML";

} // namespace

// The reference stays valid until static objects are destroyed at exit, so callers need not copy
// the text to keep it.
const QString &dashboardPageHTML()
{
    // Converted on the first call; C++ guarantees that this happens once even if several threads
    // arrive together. The page contains characters outside ASCII, such as the dot in its title,
    // so the literal has to be decoded as UTF-8.
    static const QString html = QString::fromUtf8(page);
    return html;
}

} // namespace corvane
