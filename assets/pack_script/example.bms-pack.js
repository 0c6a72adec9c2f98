// BMS_PACK_V1
// META_B64:eyJwYWNrYWdlSWQiOiJleGFtcGxlLnNuYXBzaG90IiwicGFja2FnZVZlcnNpb24iOiIxLjAuMCIsImRpc3BsYXlOYW1lIjoiRXhhbXBsZTogbGl2ZSBzbmFwc2hvdCIsInNka01ham9yIjoxLCJzdGF0ZVNjaGVtYVZlcnNpb24iOjEsInN1cHBvcnRlZE1vZGVscyI6W10sInJlcXVlc3RlZENhcGFiaWxpdGllcyI6WyJibXMucmVhZCIsImJtcy5jb25uZWN0IiwiaG9zdC51aSJdfQ==
// STATE_B64:eyJub3RlIjoiIiwicmVhZHMiOjB9
// BMS_PACK_BODY
// Reads a live-data snapshot of the connected BMS and keeps a note and a read count.
var root = pack.root();
var state = pack.getState();
root.innerHTML = '';
var title = document.createElement('h2');
title.textContent = 'Live snapshot';
var note = document.createElement('input');
note.placeholder = 'Note';
note.value = state.note || '';
var read = document.createElement('button');
read.textContent = 'Read snapshot';
var output = document.createElement('pre');
var count = document.createElement('p');
function showCount() { count.textContent = 'Reads: ' + (state.reads || 0); }
note.addEventListener('input', function () {
  state.note = note.value;
  pack.setState(state);
});
read.addEventListener('click', function () {
  output.textContent = '...';
  pack.call('bms.readSnapshot', {}).then(function (snapshot) {
    output.textContent = JSON.stringify(snapshot, null, 2);
    state.reads = (state.reads || 0) + 1;
    pack.setState(state);
    showCount();
  }, function (error) {
    output.textContent = error.code + ': ' + error.message;
  });
});
[title, note, read, count, output].forEach(function (element) { root.appendChild(element); });
showCount();
