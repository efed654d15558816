// Reads a JSON array of [input, base-or-null] pairs from the file named on the command line and prints
// a JSON array with, for each pair, the href of Node's built-in URL or null when it throws.
'use strict';
const fs = require('fs');
const pairs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const hrefs = pairs.map(([input, base]) => {
  try {
    return (base === null ? new URL(input) : new URL(input, base)).href;
  } catch (e) {
    return null;
  }
});
process.stdout.write(JSON.stringify(hrefs));
