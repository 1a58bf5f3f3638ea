function ready() {
  const s = document.getElementById("status");
  if (s) s.textContent = "준비됨";
  window.__fixtureApp = true;
}
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
else ready();
