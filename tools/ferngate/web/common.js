// Helpers shared by the pages. Every text from the archive or the server goes into the page as
// text (textContent, attribute values), never as markup.
"use strict";

const ferngate = (() => {
  // An element with attributes and children; strings become text nodes.
  function el(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (value === null || value === undefined || value === false) continue;
      if (name === "text") node.textContent = String(value);
      else if (name === "dataset") Object.assign(node.dataset, value);
      else node.setAttribute(name, value === true ? "" : String(value));
    }
    for (const child of children) {
      if (child === null || child === undefined) continue;
      node.append(typeof child === "string" ? document.createTextNode(child) : child);
    }
    return node;
  }

  // The JSON body of a GET; a failure carries the server's message.
  async function getJson(url) {
    const response = await fetch(url, { headers: { Accept: "application/json" } });
    let body = null;
    try {
      body = await response.json();
    } catch (_) {
      body = null;
    }
    if (!response.ok) {
      throw new Error(body && body.error ? body.error : `${response.status} ${response.statusText}`);
    }
    return body;
  }

  const number = new Intl.NumberFormat("en");

  function bytes(count) {
    if (count < 1024) return `${number.format(count)} bytes`;
    const units = ["KiB", "MiB", "GiB"];
    let value = count / 1024;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return `${number.format(count)} bytes (${value.toFixed(1)} ${units[unit]})`;
  }

  let info = null;
  // The archive's facts, fetched once; the header shows the archive's name.
  function archiveInfo() {
    if (!info) {
      info = getJson("/api/info");
      info.then((facts) => {
        const name = document.getElementById("archive-name");
        if (name) {
          name.textContent = facts.archive;
          name.title = facts.archive;
        }
      }, () => {});
    }
    return info;
  }

  // Replaces the children of `node`.
  function fill(node, ...children) {
    node.replaceChildren(...children.filter((child) => child !== null && child !== undefined));
  }

  return { el, getJson, bytes, number, archiveInfo, fill };
})();
