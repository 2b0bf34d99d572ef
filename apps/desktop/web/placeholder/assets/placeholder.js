// Stand-in page until the interface's build is embedded: shows which window it
// runs in and what the host answers to `desktop_status`.
const root = document.getElementById("root");
const host = window.__MIRL_HOST__;

const title = document.createElement("h1");
title.textContent = "Ostrel Bresk";
const label = document.createElement("p");
label.className = "label";
const status = document.createElement("pre");
status.className = "status";
root.append(title, label, status);

if (!host) {
  label.textContent = "未连接桌面宿主";
} else {
  label.textContent = `窗口：${host.label}`;
  host
    .invoke("desktop_status")
    .then((value) => {
      status.textContent = JSON.stringify(value, null, 2);
    })
    .catch((err) => {
      status.textContent = String(err);
    });
}
