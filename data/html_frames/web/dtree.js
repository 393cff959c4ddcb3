// The smallest tree the export's tree_data.js needs: d.add(id, parentId,
// name, url) collects the notes, document.write(d) prints them as nested
// lists whose links open in the "main" frame, d.s(id) marks one as selected.
function dTree(name) {
	this.name = name;
	this.nodes = [];
	this.selected = -1;
}
dTree.prototype.add = function (id, pid, name, url) {
	this.nodes.push({ id: id, pid: pid, name: name, url: url });
};
dTree.prototype.branch = function (pid) {
	var html = '';
	for (var i = 0; i < this.nodes.length; i++) {
		var n = this.nodes[i];
		if (n.pid !== pid)
			continue;
		html += '<li><a id="' + this.name + 'n' + n.id + '" href="' + n.url +
			'" target="main">' + n.name + '</a>' + this.branch(n.id) + '</li>';
	}
	return html ? '<ul class="zt_tree">' + html + '</ul>' : '';
};
dTree.prototype.toString = function () {
	// A note whose parent is not part of the export stands at the top.
	var known = {};
	for (var i = 0; i < this.nodes.length; i++)
		known[this.nodes[i].id] = true;
	for (var j = 0; j < this.nodes.length; j++)
		if (this.nodes[j].pid !== -1 && !known[this.nodes[j].pid])
			this.nodes[j].pid = -1;
	return this.branch(-1);
};
dTree.prototype.s = function (id) {
	var old = document.getElementById(this.name + 'n' + this.selected);
	if (old)
		old.className = '';
	var a = document.getElementById(this.name + 'n' + id);
	if (a)
		a.className = 'zt_selected';
	this.selected = id;
};
