// SPDX-License-Identifier: MIT
// The page's terminal: the door's bytes over a WebSocket into xterm.js, the
// keys back; and what the page says when the call could not start or ended.
"use strict";
(function () {
  const busyText = "All nodes are busy";
  const status = document.getElementById("status");
  const again = document.getElementById("again");
  const term = new Terminal({ cols: 80, rows: 25, convertEol: false, scrollback: 0 });
  term.open(document.getElementById("terminal"));
  window.quorvathTerminal = term;  // the browser test reads the screen here
  const encoder = new TextEncoder();
  let socket = null;
  let heard = "";

  function say(text) {
    status.textContent = text;
  }

  function ended(event) {
    socket = null;
    if (heard.includes(busyText)) say("All nodes are busy: try again in a little while.");
    else if (event.code === 1013) say("The game cannot start just now: try again in a little while.");
    else say("The call has ended.");
    again.hidden = false;
    again.focus();
  }

  function play() {
    again.hidden = true;
    heard = "";
    term.reset();
    say("Connecting…");
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/", "quorvath");
    socket.binaryType = "arraybuffer";
    socket.onopen = function () {
      say("Connected: type in the terminal.");
      term.focus();
    };
    socket.onmessage = function (event) {
      const bytes = new Uint8Array(event.data);
      // The server's own lines (all nodes busy) come before any door's.
      if (heard.length < 200) heard += String.fromCharCode.apply(null, bytes.subarray(0, 200));
      term.write(bytes);
    };
    socket.onclose = ended;
  }

  term.onData(function (keys) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(keys));
  });
  again.addEventListener("click", play);
  play();
})();
